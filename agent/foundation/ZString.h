#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/Types.h"

// The agent's string: a byte string (ZString, UTF-8 where it is converted,
// opaque bytes otherwise) and its 16-bit twin (ZWString, UTF-16 units) for
// the places that deal in wide text. Short texts (up to 19 units) live in an
// inline buffer; longer ones in a zero-filled heap buffer that grows by
// doubling and never shrinks. Every broken precondition is fatal: it reports
// "assertion failed" at ZString:<line> and throws ZORRuntimeException.

// Reports "assertion failed" at ZString:<line>; never returns.
[[noreturn]] void zstringAssertionFailed(i32 line);

template <typename C>
class ZStringImpl;

using ZString = ZStringImpl<char>;
using ZWString = ZStringImpl<char16_t>;

template <typename C>
class ZStringImpl {
  static_assert(std::is_same_v<C, char> || std::is_same_v<C, char16_t>);
  using Other = std::conditional_t<std::is_same_v<C, char>, char16_t, char>;

 public:
  static constexpr i32 kInlineCapacity = 20;

  C* text;
  C inlineBuffer[kInlineCapacity];
  i32 capacity;  // units available, counting the terminating NUL
  i32 length;    // units in use, not counting the NUL

  // --- construction and assignment ---------------------------------------

  ZStringImpl() { useInline(); }

  ZStringImpl(const C* t) {
    if (t == nullptr) zstringAssertionFailed(108);
    i32 n = checkedLength(textLength(t));
    init(n + 1);
    copyIn(t, n);
  }

  ZStringImpl(const C* chars, i32 count) {
    if (chars == nullptr) zstringAssertionFailed(115);
    if (count < 0) zstringAssertionFailed(79);  // what init(count + 1) reports
    init(checkedLength(static_cast<i64>(count)) + 1);
    copyIn(chars, count);
  }

  ZStringImpl(const ZStringImpl& other) {
    init(other.length + 1);
    copyIn(other.text, other.length);
  }

  // Conversion between the two widths (UTF-8 <-> UTF-16). Text after an
  // embedded NUL is dropped; invalid input becomes U+FFFD.
  explicit ZStringImpl(const ZStringImpl<Other>& other);

  // The decimal text of value right-aligned in width characters, padded on
  // the left with pad (the pad stands before a minus sign). Byte strings only.
  ZStringImpl(i64 value, i32 width, C pad);

  ZStringImpl& operator=(const ZStringImpl& other) {
    if (this == &other) return *this;
    freeHeap();
    init(other.length + 1);
    copyIn(other.text, other.length);
    return *this;
  }

  ~ZStringImpl() { freeHeap(); }

  // A copy of the text, or the empty string for a null pointer.
  static ZStringImpl stringOrEmpty(const C* t) { return t == nullptr ? ZStringImpl() : ZStringImpl(t); }

  // --- capacity -----------------------------------------------------------

  // Makes the string empty with at least the given capacity. The old buffer
  // is not freed here.
  void init(i32 cap) {
    if (cap < 1) zstringAssertionFailed(79);
    if (cap <= kInlineCapacity) {
      useInline();
      return;
    }
    text = new C[static_cast<size_t>(cap)]();
    capacity = cap;
    length = 0;
  }

  // The capacity that ensureCapacity(n) moves to from a given one: the
  // larger of n and twice the old capacity, where a doubling beyond the
  // 32-bit range counts as negative and so loses to n.
  static i32 grownCapacity(i32 current, i32 n) {
    i32 result = n;
    if (current <= INT32_MAX / 2 && current * 2 > n) result = current * 2;
    return result < 0 ? INT32_MAX : result;
  }

  void ensureCapacity(i32 n) {
    if (capacity >= n) return;
    reallocate(grownCapacity(capacity, n));
  }

  // --- appending ------------------------------------------------------------

  void append(const ZStringImpl& other) {
    i32 n = other.length;
    ensureCapacity(checkedLength(static_cast<i64>(length) + n) + 1);
    std::memmove(text + length, other.text, static_cast<size_t>(n) * sizeof(C));
    length += n;
    text[length] = 0;
  }

  // A null or empty text appends nothing. The buffer grows as if the units
  // were appended one at a time (each preceded by ensureCapacity(length + 2)).
  void append(const C* t) {
    if (t == nullptr || t[0] == 0) return;
    i32 n = checkedLength(textLength(t));
    i32 needed = checkedLength(static_cast<i64>(length) + n) + 1;
    if (capacity < needed) {
      i32 cap = capacity;
      while (cap < needed) cap = cap > INT32_MAX / 2 ? needed : cap * 2;
      bool inside = t >= text && t < text + capacity;
      i64 offset = inside ? t - text : 0;
      reallocate(cap);
      if (inside) t = text + offset;
    }
    std::memmove(text + length, t, static_cast<size_t>(n) * sizeof(C));
    length += n;
    text[length] = 0;
  }

  void append(C c) {
    ensureCapacity(checkedLength(static_cast<i64>(length) + 1) + 1);
    text[length++] = c;
    text[length] = 0;
  }

  // Decimal text of a signed 64-bit value.
  void append(long long value) {
    if (value == 0) {
      append(static_cast<C>('0'));
      return;
    }
    if (value < 0) append(static_cast<C>('-'));
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    i32 start = length;
    while (magnitude != 0) {
      append(static_cast<C>('0' + magnitude % 10));
      magnitude /= 10;
    }
    for (i32 i = start, j = length - 1; i < j; ++i, --j) {
      C t = text[i];
      text[i] = text[j];
      text[j] = t;
    }
  }
  void append(long value) { append(static_cast<long long>(value)); }
  void append(int value) { append(static_cast<long long>(value)); }
  void append(unsigned value) { append(static_cast<long long>(value)); }

  // Appends the separator first unless this string is empty.
  void appendWithSeparator(const ZStringImpl& other, C separator) {
    if (length != 0) append(separator);
    append(other);
  }

  friend ZStringImpl operator+(const ZStringImpl& a, const ZStringImpl& b) {
    return concat(a.text, a.length, b.text, b.length);
  }
  friend ZStringImpl operator+(const ZStringImpl& a, const C* b) {
    if (b == nullptr) zstringAssertionFailed(222);
    return concat(a.text, a.length, b, checkedLength(textLength(b)));
  }

  // --- comparison -----------------------------------------------------------

  // Equal lengths and equal texts up to the first NUL.
  bool operator==(const ZStringImpl& other) const {
    return length == other.length && compare(text, other.text) == 0;
  }
  bool operator!=(const ZStringImpl& other) const { return !(*this == other); }

  // Comparison as NUL-terminated texts; the stored length is not consulted.
  bool equals(const C* t) const {
    if (t == nullptr) zstringAssertionFailed(242);
    return compare(text, t) == 0;
  }
  bool operator!=(const C* t) const {
    if (t == nullptr) zstringAssertionFailed(247);
    return compare(text, t) != 0;
  }

  // strcmp order with bytes taken as signed 8-bit values (a byte of 0x80 or
  // above sorts before ASCII); -1, 0 or 1.
  static i32 compare(const C* a, const C* b) {
    using S = std::conditional_t<std::is_same_v<C, char>, signed char, char16_t>;
    for (;; ++a, ++b) {
      S x = static_cast<S>(*a);
      S y = static_cast<S>(*b);
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
  }
  static i32 compare(const ZStringImpl& a, const ZStringImpl& b) { return compare(a.text, b.text); }

  // --- access and search ----------------------------------------------------

  C& operator[](i32 index) { return text[checkIndex(index)]; }
  const C& operator[](i32 index) const { return text[checkIndex(index)]; }

  ZStringImpl substring(i32 from, i32 to) const {
    if (from < 0) zstringAssertionFailed(310);
    if (from > to) zstringAssertionFailed(311);
    if (to > length) zstringAssertionFailed(314);
    ZStringImpl result;
    result.init(to - from + 1);
    result.copyIn(text + from, to - from);
    return result;
  }
  ZStringImpl substring(i32 from) const { return substring(from, length); }

  // First index of the sought range in the text range, -1 when absent, 0 for
  // an empty sought range.
  static i32 indexOf(const C* t, i32 textLength, const C* sought, i32 soughtLength) {
    if (soughtLength <= 0) return 0;
    if (textLength <= 0 || soughtLength > textLength) return -1;
    for (i32 i = 0; i <= textLength - soughtLength; ++i) {
      if (std::memcmp(t + i, sought, static_cast<size_t>(soughtLength) * sizeof(C)) == 0) return i;
    }
    return -1;
  }

  static bool startsWith(const C* t, const C* prefix) {
    if (t == nullptr) zstringAssertionFailed(445);
    if (prefix == nullptr) zstringAssertionFailed(446);
    return startsWithUnchecked(t, prefix);
  }
  bool startsWith(const C* prefix) const {
    if (prefix == nullptr) zstringAssertionFailed(415);
    return startsWithUnchecked(text, prefix);
  }
  bool startsWith(const ZStringImpl& prefix) const {
    if (prefix.length > length) return false;
    return startsWithUnchecked(text, prefix.text);
  }

  static bool endsWith(const C* t, const C* suffix) {
    if (t == nullptr) zstringAssertionFailed(433);
    if (suffix == nullptr) zstringAssertionFailed(434);
    i32 n = checkedLength(textLength(t));
    i32 m = checkedLength(textLength(suffix));
    if (m > n) return false;
    return std::memcmp(t + (n - m), suffix, static_cast<size_t>(m) * sizeof(C)) == 0;
  }
  bool endsWith(const ZStringImpl& suffix) const { return endsWith(text, suffix.text); }

  // The text after the last occurrence of c, or a copy of the whole text.
  ZStringImpl afterLast(C c) const {
    for (i32 i = length - 1; i >= 0; --i) {
      if (text[i] == c) return substring(i + 1);
    }
    return *this;
  }

  ZStringImpl withoutSuffix(const ZStringImpl& suffix) const {
    if (!endsWith(suffix)) return *this;
    return substring(0, length - checkedLength(textLength(suffix.text)));
  }

  // When the text starts with prefix, out receives the rest and the result is
  // true; otherwise out is made empty.
  bool afterPrefix(const ZStringImpl& prefix, ZStringImpl* out) const {
    if (out == nullptr) zstringAssertionFailed(1006);
    if (length >= prefix.length && startsWith(prefix.text)) {
      *out = substring(prefix.length);
      return true;
    }
    *out = ZStringImpl();
    return false;
  }

  // Every occurrence of pattern replaced, left to right, without rescanning.
  ZStringImpl replace(const ZStringImpl& pattern, const ZStringImpl& replacement) const {
    if (pattern.length == 0 || indexOf(text, length, pattern.text, pattern.length) < 0) return *this;
    ZStringImpl result;
    i32 i = 0;
    while (i < length) {
      if (length - i >= pattern.length &&
          std::memcmp(text + i, pattern.text, static_cast<size_t>(pattern.length) * sizeof(C)) == 0) {
        result.append(replacement);
        i += pattern.length;
      } else {
        result.append(text[i]);
        ++i;
      }
    }
    return result;
  }

  // --- numbers --------------------------------------------------------------

  // Optional '-', then decimal digits to the end; 0 for an empty text or any
  // other character.
  static i64 parseLong(const C* t) {
    if (t == nullptr) zstringAssertionFailed(823);
    bool error = false;
    i64 value = parseLong(t, &error);
    return error ? 0 : value;
  }

  // The same scan; *error (when given) is set on an empty text or at the
  // first non-digit, and the result is then the value of the digits before it.
  static i64 parseLong(const C* t, bool* error) {
    if (t == nullptr) zstringAssertionFailed(823);
    if (error != nullptr) *error = false;
    bool negative = t[0] == '-';
    const C* p = negative ? t + 1 : t;
    u64 value = 0;
    if (*p == 0 && error != nullptr) *error = true;
    for (; *p != 0; ++p) {
      if (*p < '0' || *p > '9') {
        if (error != nullptr) *error = true;
        break;
      }
      value = value * 10 + static_cast<u64>(*p - '0');
    }
    return static_cast<i64>(negative ? 0 - value : value);
  }

  // Exactly digits upper-case hexadecimal digits of the low bits of value.
  static ZStringImpl toHexString(u64 value, i32 digits) {
    if (digits < 1) zstringAssertionFailed(687);
    if (digits > 16) zstringAssertionFailed(688);
    ZStringImpl result;
    for (i32 shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      result.append(static_cast<C>("0123456789ABCDEF"[(value >> shift) & 0xF]));
    }
    return result;
  }

  // printf("%.<fractionDigits>f", value). Byte strings only.
  static ZStringImpl formatDouble(double value, i32 fractionDigits);

 private:
  void useInline() {
    text = inlineBuffer;
    std::memset(inlineBuffer, 0, sizeof(inlineBuffer));
    capacity = kInlineCapacity;
    length = 0;
  }

  void freeHeap() {
    if (text != inlineBuffer) delete[] text;
    text = inlineBuffer;
  }

  // Copies n units into an empty string that has room for them.
  void copyIn(const C* from, i32 n) {
    std::memcpy(text, from, static_cast<size_t>(n) * sizeof(C));
    length = n;
    text[n] = 0;
  }

  void reallocate(i32 cap) {
    C* buffer = new C[static_cast<size_t>(cap)]();
    std::memcpy(buffer, text, static_cast<size_t>(length) * sizeof(C));
    freeHeap();
    text = buffer;
    capacity = cap;
  }

  i32 checkIndex(i32 index) const {
    if (index < 0) zstringAssertionFailed(508);
    if (index >= length) zstringAssertionFailed(509);
    return index;
  }

  static size_t textLength(const C* t) {
    if constexpr (std::is_same_v<C, char>) {
      return std::strlen(t);
    } else {
      size_t n = 0;
      while (t[n] != 0) ++n;
      return n;
    }
  }

  // Lengths live in 32 bits (one unit kept for the NUL): a longer text
  // cannot be held, which counts as an allocation failure.
  static i32 checkedLength(u64 n) {
    if (n >= static_cast<u64>(INT32_MAX)) throw std::bad_alloc();
    return static_cast<i32>(n);
  }
  static i32 checkedLength(i64 n) { return checkedLength(static_cast<u64>(n < 0 ? INT64_MAX : n)); }

  static bool startsWithUnchecked(const C* t, const C* prefix) {
    for (; *prefix != 0; ++prefix, ++t) {
      if (*t != *prefix) return false;
    }
    return true;
  }

  static ZStringImpl concat(const C* a, i32 na, const C* b, i32 nb) {
    ZStringImpl result;
    result.ensureCapacity(checkedLength(static_cast<i64>(na) + nb) + 1);
    std::memcpy(result.text, a, static_cast<size_t>(na) * sizeof(C));
    std::memcpy(result.text + na, b, static_cast<size_t>(nb) * sizeof(C));
    result.length = na + nb;
    result.text[result.length] = 0;
    return result;
  }
};

template <>
ZStringImpl<char>::ZStringImpl(const ZStringImpl<char16_t>& wide);
template <>
ZStringImpl<char16_t>::ZStringImpl(const ZStringImpl<char>& utf8);
template <>
ZStringImpl<char>::ZStringImpl(i64 value, i32 width, char pad);
template <>
ZStringImpl<char> ZStringImpl<char>::formatDouble(double value, i32 fractionDigits);

// UTF-16 to UTF-8, the same as ZString(wide).
ZString toUtf8(const ZWString& wide);

// The last path component: the text after the last '/', then after the last
// '\'; the whole text when there is neither.
ZString fileNameOf(const ZString& path);

// Appends the absolute form of path (relative paths are taken from the
// current directory, "." and ".." resolved by name); path itself when the
// current directory cannot be read.
void appendAbsolutePath(ZString& out, const ZString& path);

// A new zero-filled array of n UTF-16 units, owned by the caller.
char16_t* newWideBuffer(i32 n);

// Checks of the name/value lists that keep names and values in two parallel
// vectors (the probe mode list, the header list of the snapshot writer).
// Reading entry i: i below 0 (ZString:1098), not below the number of names
// (1099), not below the number of values (1100).
void checkNameValueEntry(i32 i, i32 nameCount, i32 valueCount);
// Replacing the value of a listed name whose index is not below the number
// of values (ZString:1150).
void checkNameValueReplace(i32 index, i32 valueCount);

// The text followed by the number in decimal ("N=" and 12 give "N=12").
inline ZString withNumber(const char* text, i64 value) {
  ZString line(text);
  line.append(static_cast<long long>(value));
  return line;
}
