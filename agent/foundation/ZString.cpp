/*
 * Converts strings between UTF-8 and UTF-16, turns numbers into text and resolves paths to
 * absolute form. The converting constructors run the two codecs below into a temporary buffer,
 * then size the string with init and fill it with copyIn, which sets the length and the closing
 * NUL. The number and path functions build their results through append instead. Failed checks go
 * through zstringAssertionFailed, whose number tells the place.
 */
#include "foundation/ZString.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "foundation/Fatal.h"
#include "foundation/ZVector.h"

void zstringAssertionFailed(i32 line) { assertionFailed("assertion failed", "ZString", line); }

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes UTF-8 up to the first NUL into UTF-16 units. Each maximal invalid
// subsequence becomes one U+FFFD. Returns the number of units written; out
// may be null to count only.
i32 utf8ToUtf16(const unsigned char* s, char16_t* out) {
  i32 count = 0;
  // Counts even when out is null, so the counting pass and the writing pass agree on the length.
  auto put = [&](char16_t u) {
    if (out != nullptr) out[count] = u;
    ++count;
  };
  i64 i = 0;
  while (s[i] != 0) {
    unsigned char b = s[i];
    if (b < 0x80) {
      put(b);
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    u32 cp;
    // C0 and C1 are left out because they could only encode values below 0x80, which need one
    // byte. They fall to the last branch with stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      // A smaller second byte would encode a value below 0x800, which must use two bytes. The 0x90
      // limit after F0 does the same for values below 0x10000.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      put(kReplacement);
      ++i;
      continue;
    }
    int k = 1;
    for (; k <= need; ++k) {
      unsigned char c = s[i + k];  // a NUL ends the text and fails the check
      unsigned char min = k == 1 ? lo : 0x80;
      unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k <= need) {
      put(kReplacement);
      // k covers the lead byte and the continuation bytes accepted so far, and the byte that
      // failed is read again as a new start. E2 82 41 stops at k = 2, giving one U+FFFD and then
      // 'A'.
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the 20 remaining bits into two halves: U+1F600 becomes 0xF600, which gives D83D and
      // DE00.
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
    i += need + 1;
  }
  return count;
}

// Encodes UTF-16 up to the first NUL unit as UTF-8 into out, which has room
// for 3 bytes per unit; unpaired surrogates become U+FFFD.
i32 utf16ToUtf8(const char16_t* s, char* out) {
  i32 n = 0;
  auto put = [&](u32 cp) {
    if (cp < 0x80) {
      out[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (cp >> 6));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (cp >> 12));
      out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (cp >> 18));
      out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (i64 i = 0; s[i] != 0; ++i) {
    u32 u = s[i];
    // Reading s[i + 1] stays within the text: after a last high surrogate it is the NUL, which
    // fails the range test.
    if (u >= 0xD800 && u <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (static_cast<u32>(s[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(kReplacement);
    } else {
      put(u);
    }
  }
  return n;
}

}  // namespace

template <>
ZStringImpl<char>::ZStringImpl(const ZStringImpl<char16_t>& wide) {
  useInline();
  // Room for the longest encoding: 4 bytes per unit (3 suffice), plus NUL.
  size_t room = 4 * static_cast<size_t>(wide.length) + 1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]());
  if (buffer == nullptr) zstringAssertionFailed(108);
  i32 n = utf16ToUtf8(wide.text, buffer.get());
  init(n + 1);
  copyIn(buffer.get(), n);
}

template <>
ZStringImpl<char16_t>::ZStringImpl(const ZStringImpl<char>& utf8) {
  useInline();
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.text);
  // The first pass only counts, so the buffer gets exactly n units and a NUL.
  i32 n = utf8ToUtf16(bytes, nullptr);
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[static_cast<size_t>(n) + 1]());
  if (buffer == nullptr) zstringAssertionFailed(108);
  utf8ToUtf16(bytes, buffer.get());
  init(n + 1);
  copyIn(buffer.get(), n);
}

template <>
ZStringImpl<char>::ZStringImpl(i64 value, i32 width, char pad) {
  useInline();
  if (width < 1) zstringAssertionFailed(135);
  // Gathered in reverse: digits (least significant first), sign, pad.
  ZVector<char> reversed;
  // Negating in unsigned arithmetic also works for the smallest i64, whose magnitude does not fit
  // in an i64.
  u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
  // The body runs once even for 0, which yields the digit '0'.
  do {
    reversed.add(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) reversed.add('-');
  while (reversed.size < width) reversed.add(pad);
  ensureCapacity(reversed.size + 1);
  // Reading backwards restores the order: -42 with width 5 and pad '0' gives "00-42". A text
  // longer than width is kept whole.
  for (i32 i = reversed.size - 1; i >= 0; --i) append(reversed.get(i));
}

template <>
ZStringImpl<char> ZStringImpl<char>::formatDouble(double value, i32 fractionDigits) {
  // The precision becomes part of the format text, so 2 digits give "%.2f".
  ZString format("%.");
  format.append(static_cast<long long>(fractionDigits));
  format.append('f');
  char buffer[128];
  int n = std::snprintf(buffer, sizeof(buffer), format.text, value);
  if (n < 0) return ZString();
  return ZString(buffer);
}

ZString toUtf8(const ZWString& wide) { return ZString(wide); }

// A path that ends in a separator gives an empty name.
ZString fileNameOf(const ZString& path) { return path.afterLast('/').afterLast('\\'); }

void appendAbsolutePath(ZString& out, const ZString& path) {
  if (path.length == 0) return;
  ZString full;
  if (path.text[0] != '/') {
    size_t size = 256;
    for (;;) {
      char* cwd = new char[size];
      if (getcwd(cwd, size) != nullptr) {
        full.append(cwd);
        delete[] cwd;
        break;
      }
      delete[] cwd;
      // ERANGE means the buffer was too small, so it is doubled and tried again. The last size
      // tried is 2 MiB, since 1 MiB still passes this limit.
      if (errno != ERANGE || size > (1u << 20)) {
        out.append(path);
        return;
      }
      size *= 2;
    }
    full.append('/');
  }
  full.append(path);

  // Resolve ".", ".." and repeated separators by name.
  ZVector<ZString> parts;
  i32 start = 0;
  // Runs one step past the last character so that a final part without a closing '/' is handled
  // too.
  for (i32 i = 0; i <= full.length; ++i) {
    if (i == full.length || full.text[i] == '/') {
      ZString part = full.substring(start, i);
      if (part.equals("..")) {
        // At the root there is nothing to drop, so "/../a" gives "/a". Names are not looked up on
        // disk, so ".." after a symbolic link removes just the link's name.
        if (parts.size > 0) parts.pop();
      } else if (part.length != 0 && !part.equals(".")) {
        parts.add(part);
      }
      start = i + 1;
    }
  }
  // Without this, a path whose parts all cancel out, such as "/a/..", would append nothing.
  if (parts.size == 0) {
    out.append('/');
    return;
  }
  for (i32 i = 0; i < parts.size; ++i) {
    out.append('/');
    out.append(parts.get(i));
  }
  // Keeps a trailing separator of the input: "/a/./b/" gives "/a/b/".
  if (full.text[full.length - 1] == '/') out.append('/');
}

void checkNameValueEntry(i32 i, i32 nameCount, i32 valueCount) {
  if (i < 0) zstringAssertionFailed(1098);
  if (i >= nameCount) zstringAssertionFailed(1099);
  if (i >= valueCount) zstringAssertionFailed(1100);
}

void checkNameValueReplace(i32 index, i32 valueCount) {
  if (index >= valueCount) zstringAssertionFailed(1150);
}

// A negative n yields an empty array, which the caller must still release with delete[].
char16_t* newWideBuffer(i32 n) { return new char16_t[static_cast<size_t>(n < 0 ? 0 : n)](); }
