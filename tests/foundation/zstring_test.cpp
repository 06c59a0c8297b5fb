/*
 * Tables of inputs and expected results exercise a byte string class, its 16-bit counterpart and a
 * few path helpers. Results pass through str or ustr, which turn them into standard strings for
 * comparison. The tests start with failed argument checks, then cover buffer growth, searching,
 * comparison, numbers, conversion between UTF-8 and UTF-16, and absolute paths. Capacities count
 * the terminating NUL while lengths do not, which explains the off-by-one numbers in the growth
 * tests.
 */
#include <climits>
#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/LogCapture.h"
#include "foundation/ZString.h"

namespace {

// Copies by the stored length instead of stopping at a NUL, so a wrong length or an embedded NUL
// shows up in the comparison. ustr does the same for 16-bit text.
std::string str(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

std::u16string ustr(const ZWString& s) { return std::u16string(s.text, static_cast<size_t>(s.length)); }

TEST(ZString, FailedChecksNameTheirLine) {
  // A typed null pointer keeps these calls on the overloads that take const char*.
  const char* none = nullptr;
  ZString abc("abc");
  struct Case {
    const char* what;
    std::function<void()> body;
    int line;
  };
  // For a text of length 3 the substring cases break one rule each: a negative start, an end
  // before the start, and an end past the length. An index equal to the length is refused too, so
  // an empty string has no valid index. The wide cases expect the same numbers as the narrow ones.
  // An entry index must lie below both the number of names and the number of values.
  const Case cases[] = {
      {"init(0)", [] { ZString s; s.init(0); }, 79},
      {"null text", [&] { ZString s(none); }, 108},
      {"null chars", [&] { ZString s(none, 3); }, 115},
      {"width 0", [] { ZString s(5, 0, ' '); }, 135},
      {"+ null", [&] { ZString s = abc + none; }, 222},
      {"equals null", [&] { (void)abc.equals(none); }, 242},
      {"!= null", [&] { (void)(abc != none); }, 247},
      {"substring(-1, 2)", [&] { abc.substring(-1, 2); }, 310},
      {"substring(2, 1)", [&] { abc.substring(2, 1); }, 311},
      {"substring(0, 4)", [&] { abc.substring(0, 4); }, 314},
      {"startsWith(null)", [&] { (void)abc.startsWith(none); }, 415},
      {"endsWith(null, x)", [&] { (void)ZString::endsWith(none, "x"); }, 433},
      {"endsWith(x, null)", [&] { (void)ZString::endsWith("x", none); }, 434},
      {"startsWith(null, x)", [&] { (void)ZString::startsWith(none, "x"); }, 445},
      {"startsWith(x, null)", [&] { (void)ZString::startsWith("x", none); }, 446},
      {"[-1]", [&] { (void)abc[-1]; }, 508},
      {"[3]", [&] { (void)abc[3]; }, 509},
      {"[0] of empty", [] { ZString e; (void)e[0]; }, 509},
      {"hex 0 digits", [] { ZString::toHexString(1, 0); }, 687},
      {"hex 17 digits", [] { ZString::toHexString(1, 17); }, 688},
      {"parseLong(null)", [&] { ZString::parseLong(none); }, 823},
      {"afterPrefix(x, null)", [&] { abc.afterPrefix("a", nullptr); }, 1006},
      {"wide substring(0, 1)", [] { ZWString w; w.substring(0, 1); }, 314},
      {"wide + null", [] { ZWString w; w = w + static_cast<const char16_t*>(nullptr); }, 222},
      {"entry -1", [] { checkNameValueEntry(-1, 2, 2); }, 1098},
      {"entry past names", [] { checkNameValueEntry(2, 2, 3); }, 1099},
      {"entry past values", [] { checkNameValueEntry(1, 2, 1); }, 1100},
      {"replace past values", [] { checkNameValueReplace(3, 3); }, 1150},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatalLineOf(c.body), "error at ZString:" + std::to_string(c.line) + ": assertion failed") << c.what;
  }
}

TEST(ZString, GrowthByDoublingAndExactCopies) {
  ZString s;
  EXPECT_EQ(s.capacity, 20);
  EXPECT_EQ(s.text, s.inlineBuffer);
  for (int i = 0; i < 19; ++i) s.append('x');
  EXPECT_EQ(s.capacity, 20);
  EXPECT_EQ(s.text, s.inlineBuffer);
  // 19 characters and the NUL fill the 20 inline bytes. This one needs 21, so the capacity doubles
  // and the text leaves the inline buffer.
  s.append('x');
  EXPECT_EQ(s.capacity, 40);
  EXPECT_NE(s.text, s.inlineBuffer);

  // A 100-byte text appended to an empty string: 20 -> 40 -> 80 -> 160.
  std::string hundred(100, 'a');
  ZString t;
  t.append(hundred.c_str());
  // 101 bytes are needed and 80 is too small, so doubling ends at 160. The copy and the assignment
  // below take just the 101 bytes.
  EXPECT_EQ(t.capacity, 160);
  EXPECT_EQ(str(t), hundred);
  ZString copy(t);
  EXPECT_EQ(copy.capacity, 101);
  ZString assigned;
  assigned = t;
  EXPECT_EQ(assigned.capacity, 101);
  EXPECT_TRUE(assigned == t);

  // Concatenation sizes its result once.
  ZString joined = t + "bc";
  // 100 characters, 2 more and the NUL make 103.
  EXPECT_EQ(joined.capacity, 103);
  EXPECT_EQ(joined.length, 102);

  // Appending a string to itself.
  ZString self("abcdefghijklmnop");
  // The source lies in the buffer being grown: 32 characters no longer fit in 20 bytes, and the
  // next append outgrows 40. The old text has to stay readable until it is copied, also when only
  // its raw pointer is passed.
  self.append(self);
  self.append(self.text);
  std::string p = "abcdefghijklmnop";
  EXPECT_EQ(str(self), p + p + p + p);

  ZString names;
  // The separator goes in only when there is text before it, so the first call adds just "a".
  names.appendWithSeparator("a", '\n');
  names.appendWithSeparator("b", '\n');
  EXPECT_EQ(str(names), "a\nb");
  EXPECT_EQ(str(ZString::stringOrEmpty(nullptr)), "");
  EXPECT_EQ(str(ZString::stringOrEmpty("x")), "x");
}

TEST(ZString, EnsureCapacityStaysWithin32Bits) {
  struct Case {
    i32 capacity, n, expected;
  };
  // The result is the larger of the doubled capacity and n: 20 and 21 give 40, while 20 and 100
  // give 100.
  const Case cases[] = {
      {20, 21, 40},
      {20, 100, 100},
      {1 << 29, (1 << 29) + 1, 1 << 30},
      // Doubling 2^30 leaves the 32-bit range: n wins.
      {1 << 30, (1 << 30) + 1, (1 << 30) + 1},
      {INT32_MAX - 1, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZString::grownCapacity(c.capacity, c.n), c.expected) << c.capacity << " " << c.n;
  }
}

TEST(ZString, SubstringsAndSearches) {
  ZString s("hello world");
  // The end is exclusive, so equal bounds give an empty string.
  EXPECT_EQ(str(s.substring(3, 3)), "");
  EXPECT_EQ(str(s.substring(6)), "world");
  EXPECT_EQ(str(s.substring(0, 5)), "hello");

  struct Find {
    const char* text;
    const char* sought;
    int expected;
  };
  // An empty sought text is found at 0, even in an empty text. One longer than the text gives -1.
  const Find finds[] = {{"", "", 0}, {"abc", "", 0}, {"", "a", -1}, {"ab", "abc", -1},
                        {"abcabc", "ca", 2}, {"abc", "abc", 0}, {"abc", "x", -1}};
  for (const Find& f : finds) {
    EXPECT_EQ(ZString::indexOf(f.text, static_cast<i32>(strlen(f.text)), f.sought, static_cast<i32>(strlen(f.sought))),
              f.expected)
        << f.text << " / " << f.sought;
  }

  EXPECT_TRUE(s.startsWith(""));
  EXPECT_TRUE(s.startsWith("hell"));
  EXPECT_FALSE(s.startsWith("help"));
  EXPECT_TRUE(s.startsWith(ZString("hello")));
  EXPECT_FALSE(ZString("he").startsWith(ZString("hello")));
  EXPECT_TRUE(ZString::startsWith("abc", ""));
  EXPECT_TRUE(ZString::endsWith("abc", "bc"));
  EXPECT_FALSE(ZString::endsWith("c", "bc"));
  EXPECT_TRUE(s.endsWith(ZString("world")));

  EXPECT_EQ(str(ZString("a.b.c").afterLast('.')), "c");
  // Without the character the whole text comes back, as it does below for a suffix that does not
  // match.
  EXPECT_EQ(str(ZString("abc").afterLast('.')), "abc");
  EXPECT_EQ(str(ZString("Foo.class").withoutSuffix(".class")), "Foo");
  EXPECT_EQ(str(ZString("Foo.java").withoutSuffix(".class")), "Foo.java");

  ZString rest("unchanged");
  EXPECT_TRUE(ZString("logdir=/tmp").afterPrefix("logdir=", &rest));
  EXPECT_EQ(str(rest), "/tmp");
  EXPECT_FALSE(ZString("log").afterPrefix("logdir=", &rest));
  // A missing prefix empties the output instead of leaving the "/tmp" of the previous call.
  EXPECT_EQ(rest.length, 0);

  struct Replace {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  };
  // Matches are taken from left to right without overlap, so "aaa" becomes "b" plus the last "a".
  // Inserted text is not searched again, otherwise replacing "x" by "xx" would never end. An empty
  // pattern changes nothing.
  const Replace replaces[] = {{"aaa", "aa", "b", "ba"},
                              {"a.b.c", ".", "/", "a/b/c"},
                              {"abc", "", "x", "abc"},
                              {"abc", "z", "x", "abc"},
                              {"xax", "x", "xx", "xxaxx"}};
  for (const Replace& r : replaces) {
    EXPECT_EQ(str(ZString(r.text).replace(r.pattern, r.replacement)), r.expected) << r.text;
  }

  struct FileName {
    const char* path;
    const char* expected;
  };
  // Both kinds of slash separate, and a path ending in one has an empty file name.
  const FileName names[] = {{"a/b\\c", "c"}, {"c", "c"}, {"/x/y.jar", "y.jar"}, {"dir/", ""}};
  for (const FileName& n : names) EXPECT_EQ(str(fileNameOf(n.path)), n.expected) << n.path;
}

TEST(ZString, ComparisonUsesSignedBytesAndStopsAtNul) {
  // Equal length, different bytes after an embedded NUL: equal.
  ZString a("ab\0x", 4);
  ZString b("ab\0y", 4);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  // The lengths are compared as well, so 2 and 3 differ although the bytes agree up to the NUL.
  // The two strings above are equal because both have length 4.
  EXPECT_FALSE(ZString("ab") == ZString("ab\0", 3));
  EXPECT_TRUE(ZString("abc").equals("abc"));
  EXPECT_TRUE(ZString("abc") != "abd");
  // As a signed byte 0xE9 is -23 and sorts before 'A', which is 65. Read as unsigned it would be
  // 233 and sort after it.
  EXPECT_EQ(ZString::compare("\xE9", "A"), -1);
  EXPECT_EQ(ZString::compare("A", "a"), -1);
  EXPECT_EQ(ZString::compare("b", "a"), 1);
  EXPECT_EQ(ZString::compare("ab", "ab"), 0);
  EXPECT_EQ(ZString::compare("ab", "abc"), -1);
}

TEST(ZString, Numbers) {
  struct Parse {
    const char* text;
    i64 plain;
    i64 withError;
    bool error;
  };
  // The two forms differ on bad input: for "12x" the plain one gives 0, the other keeps the 12
  // read so far and sets the flag. A text without digits is an error, and both ends of the 64-bit
  // range must parse.
  const Parse parses[] = {
      {"", 0, 0, true},          {"-", 0, 0, true},       {"12x", 0, 12, true},
      {"-12x", 0, -12, true},    {"123", 123, 123, false}, {"-45", -45, -45, false},
      {"9223372036854775807", INT64_MAX, INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN, INT64_MIN, false},
  };
  for (const Parse& p : parses) {
    EXPECT_EQ(ZString::parseLong(p.text), p.plain) << p.text;
    // Starts as the opposite of the expected flag, so a call that fails to write it is noticed.
    bool error = !p.error;
    EXPECT_EQ(ZString::parseLong(p.text, &error), p.withError) << p.text;
    EXPECT_EQ(error, p.error) << p.text;
  }
  EXPECT_EQ(ZString::parseLong("12", nullptr), 12);

  struct Padded {
    i64 value;
    i32 width;
    char pad;
    const char* expected;
  };
  // The width is a minimum, so 12345 is not cut to 3. Padding goes in front of the sign, which
  // turns -5 at width 4 into "00-5".
  const Padded padded[] = {{0, 3, '0', "000"}, {12345, 3, '0', "12345"}, {-5, 4, '0', "00-5"},
                           {7, 3, ' ', "  7"}, {INT64_MIN, 1, ' ', "-9223372036854775808"}};
  for (const Padded& p : padded) EXPECT_EQ(str(ZString(p.value, p.width, p.pad)), p.expected) << p.value;

  struct Decimal {
    long long value;
    const char* expected;
  };
  // The smallest value has no positive counterpart in 64 bits, so plain negation before printing
  // would overflow.
  const Decimal decimals[] = {{0, "0"}, {-1, "-1"}, {1234567890123LL, "1234567890123"},
                              {LLONG_MIN, "-9223372036854775808"}, {LLONG_MAX, "9223372036854775807"}};
  for (const Decimal& d : decimals) {
    ZString s("n=");
    s.append(d.value);
    EXPECT_EQ(str(s), std::string("n=") + d.expected);
    ZWString w;
    w.append(d.value);
    EXPECT_EQ(str(ZString(w)), d.expected);
  }

  EXPECT_EQ(str(ZString::toHexString(0x1A2B, 16)), "0000000000001A2B");
  // When there are too few digits the low ones are kept.
  EXPECT_EQ(str(ZString::toHexString(0xABCDEF, 4)), "CDEF");
  EXPECT_EQ(str(ZString::toHexString(~0ULL, 16)), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(str(ZString::formatDouble(3.14159, 2)), "3.14");
  // The value rounds to zero but keeps its sign.
  EXPECT_EQ(str(ZString::formatDouble(-0.5, 0)), "-0");
}

TEST(ZString, Utf8AndUtf16) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  // Valid text converts both ways.
  const Case valid[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"empty", "", u""},
  };
  // Both directions are checked from the same row. U+1F600 takes four bytes in UTF-8 and two
  // 16-bit units in UTF-16.
  for (const Case& c : valid) {
    ZWString w{ZString(c.utf8.c_str())};
    EXPECT_EQ(ustr(w), c.utf16) << c.what;
    EXPECT_EQ(str(toUtf8(w)), c.utf8) << c.what;
  }
  // Invalid UTF-8: each maximal bad subsequence becomes one U+FFFD.
  const Case badUtf8[] = {
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
  };
  // E2 82 is the start of a valid sequence and counts as one error. C0 can never start one, so C0
  // and AF count separately. ED does not allow A0 after it, and F4 does not allow 90, so there
  // each byte counts by itself.
  for (const Case& c : badUtf8) EXPECT_EQ(ustr(ZWString(ZString(c.utf8.c_str()))), c.utf16) << c.what;

  // Unpaired surrogates become U+FFFD; text after an embedded NUL is dropped.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "b"
  // would become part of \xBD.
  EXPECT_EQ(str(toUtf8(ZWString(lone))), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  const char16_t withNul[] = {u'a', u'b', 0, u'c'};
  ZString cut{ZWString(withNul, 4)};
  EXPECT_EQ(str(cut), "ab");

  // The wide subset.
  ZWString w(u"pre");
  w.append(u"fix");
  // Appending a null wide text changes nothing, whereas adding one with + fails a check in the
  // first test.
  w.append(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(ustr(w + u"!"), u"prefix!");
  EXPECT_TRUE(ZWString::startsWith(w.text, u"pref"));
  EXPECT_EQ(ustr(w.substring(3)), u"fix");
}

TEST(ZString, AbsolutePaths) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // A "." segment vanishes, ".." removes the segment before it but stops at the root, and repeated
  // slashes become one. A slash at the end stays.
  const Case cases[] = {{"/a/b/../c/./d", "/a/c/d"}, {"/", "/"}, {"/x//y/", "/x/y/"}, {"/..", "/"}};
  for (const Case& c : cases) {
    // The path is appended to existing text, so resolving ".." must not cut into the "p=".
    ZString out("p=");
    appendAbsolutePath(out, c.path);
    EXPECT_EQ(str(out), std::string("p=") + c.expected) << c.path;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ZString out;
  appendAbsolutePath(out, "rel/file.txt");
  // A relative path is placed under the working directory. If that is the root, its slash is left
  // out here, as the expected text would otherwise start with two.
  EXPECT_EQ(str(out), std::string(cwd == std::string("/") ? "" : cwd) + "/rel/file.txt");
}

}  // namespace
