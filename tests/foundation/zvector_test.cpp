/*
 * Checks growable vectors and a presized one through their fields and methods. The tests fill a
 * vector with add or ofInts and compare size, capacity, storage and values, or run a failing call
 * under fatalLineOf and compare the error line it yields. Each test builds its own vectors, so
 * their order does not matter.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/LogCapture.h"
#include "foundation/ZVector.h"

namespace {

// Copies by length, not up to the first NUL, so text with zero bytes inside compares in full.
std::string str(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

template <typename V>
V ofInts(std::initializer_list<int> values) {
  V v;
  for (int x : values) v.add(x);
  return v;
}

// The two numbers are mostly the rejected index and the size: index 12 in ten elements gives "12
// 10". The constructor, pop and peek rows have -1 in second place, and removeRange(3, 2) reports
// its two ends.
TEST(ZVector, FailuresReportOperationAndNumbers) {
  struct Case {
    std::function<void()> body;
    const char* message;
  };
  const Case cases[] = {
      {[] { ZVector<int> v(0); }, "op=zvector::zvector 0 -1"},
      {[] { (void)ofInts<ZVector<int>>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})[12]; }, "op=zvector::[] 12 10"},
      {[] { (void)ofInts<ZVector<int>>({1})[-1]; }, "op=zvector::[] -1 1"},
      {[] { (void)ofInts<ZVector<int>>({1, 2}).get(2); }, "op=zvector::get 2 2"},
      {[] { ofInts<ZVector<int>>({1}).set(1, 5); }, "op=zvector::set 1 1"},
      {[] { ofInts<ZVectorSafe<int>>({1}).set(3, 5); }, "op=zvectorsafe::set 3 1"},
      {[] { ZVector<int> v; v.pop(); }, "op=zvector::pop 0 -1"},
      {[] { ZVector<int> v; v.peek(); }, "op=zvector::peek 0 -1"},
      {[] { ofInts<ZVector<int>>({1, 2}).removeRange(0, 3); }, "op=zvector::removeRange/toIndex 3 2"},
      {[] { ofInts<ZVector<int>>({1, 2}).removeRange(-1, 1); }, "op=zvector::removeRange/fromIndex -1 2"},
      {[] { ofInts<ZVector<int>>({1, 2, 3, 4}).removeRange(3, 2); }, "op=zvector::removeRange 3 2"},
      // The end index is checked first.
      {[] { ofInts<ZVector<int>>({1, 2}).removeRange(-1, 5); }, "op=zvector::removeRange/toIndex 5 2"},
      {[] { ZPresizedVector<i32> p(-2); }, "op=p_vector::p_vector -2 -1"},
      {[] { ZPresizedVector<i32> p(3); (void)p[3]; }, "op=p_vector::[] 3 3"},
      {[] { ZPresizedVector<i32> p(3); (void)p.get(-1); }, "op=p_vector::get -1 3"},
      {[] { ZPresizedVector<i32> p(0); p.set(0, 1); }, "op=p_vector::set 0 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatalLineOf(c.body), std::string("error at ZVector:5: ") + c.message);
  }
}

TEST(ZVector, GrowsByDoublingAfterTheInlineSlots) {
  ZVector<int> v;
  EXPECT_EQ(v.capacity, 10);
  for (int i = 0; i < 10; ++i) v.add(i);
  EXPECT_EQ(v.data, v.inlineData);
  v.add(10);  // the 11th element moves everything to a heap array of 20
  EXPECT_NE(v.data, v.inlineData);
  EXPECT_EQ(v.capacity, 20);
  // The vector holds 11 elements here; the tenth pass adds the 21st, one more than 20 slots, and
  // the capacity doubles again.
  for (int i = 11; i < 21; ++i) v.add(i);
  EXPECT_EQ(v.capacity, 40);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(v[i], i);

  // A requested capacity above ten is taken as it is, so the 16th element doubles 15 to 30. A
  // request for five still gets the ten inline slots.
  ZVector<int> sized(15);
  EXPECT_EQ(sized.capacity, 15);
  for (int i = 0; i < 16; ++i) sized.add(i);
  EXPECT_EQ(sized.capacity, 30);
  ZVector<int> small(5);
  EXPECT_EQ(small.capacity, 10);
  EXPECT_EQ(small.data, small.inlineData);

  // Adding an element of the vector itself while it grows.
  ZVector<ZString> strings;
  strings.add("first element, long enough for the heap");
  // The argument comes from the vector that is growing: the 11th element moves the storage, and
  // the text of slot 0 must still arrive in the new slot.
  for (int i = 0; i < 12; ++i) strings.add(strings.get(0));
  EXPECT_EQ(strings.size, 13);
  EXPECT_EQ(str(strings.peek()), "first element, long enough for the heap");

  // Assignment takes the other's capacity.
  ZVector<int> forty(40);
  forty.add(1);
  forty.add(2);
  forty.add(3);
  ZVector<int> copy;
  copy = forty;
  EXPECT_EQ(copy.capacity, 40);
  EXPECT_EQ(copy.size, 3);
  EXPECT_EQ(copy[2], 3);
  ZVector<int> back = ofInts<ZVector<int>>({7});
  back = ZVector<int>();
  EXPECT_EQ(back.capacity, 10);
  EXPECT_EQ(back.size, 0);
}

TEST(ZVector, EnsureIndexRemoveRangeAndAddAll) {
  ZVector<i64*> pointers;
  // ensureIndex(i) makes the size at least i + 1, so -1 asks for nothing and 11 gives 12. New
  // slots must read as null, also those past the inline ten.
  pointers.ensureIndex(-1);
  EXPECT_EQ(pointers.size, 0);
  pointers.ensureIndex(0);
  EXPECT_EQ(pointers.size, 1);
  pointers.ensureIndex(11);
  EXPECT_EQ(pointers.size, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pointers[i], nullptr);

  struct Case {
    int from, to;
    std::vector<int> expected;
  };
  // The end is exclusive: 1..3 drops the elements 1 and 2, and 2..2 drops none.
  const Case cases[] = {{2, 2, {0, 1, 2, 3, 4}}, {0, 5, {}}, {1, 3, {0, 3, 4}}, {3, 5, {0, 1, 2}}};
  for (const Case& c : cases) {
    auto v = ofInts<ZVector<int>>({0, 1, 2, 3, 4});
    v.removeRange(c.from, c.to);
    std::vector<int> got(v.data, v.data + v.size);
    EXPECT_EQ(got, c.expected) << c.from << ".." << c.to;
  }

  auto v = ofInts<ZVector<int>>({1, 2, 3, 4, 5, 6});
  // The source grows while it is read, and passing ten elements moves its storage; the result must
  // still be the six old elements twice.
  v.addAll(v);
  EXPECT_EQ(v.size, 12);
  EXPECT_EQ(v[11], 6);
  EXPECT_EQ(v.pop(), 6);
  EXPECT_EQ(v.size, 11);

  const unsigned char bytes[] = {1, 2, 3, 200};
  ZVector<u8> fromBytes(bytes, 4);
  EXPECT_EQ(fromBytes.size, 4);
  EXPECT_EQ(fromBytes[3], 200);
  ZVector<u8> noBytes(bytes, 0);
  EXPECT_EQ(noBytes.size, 0);
}

// alive counts constructions less destructions, which shows whether a delete took place. An
// implicit copy would not be counted, so the tests hold pointers.
struct Counted {
  static int alive;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(ZVector, DeleteAllOwnsWhatDestructionLeaves) {
  {
    ZVector<Counted*> v;
    for (int i = 0; i < 12; ++i) v.add(new Counted());
    v.add(nullptr);
    EXPECT_EQ(Counted::alive, 12);
    v.deleteAll();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(v.size, 0);
    // The 13 elements had grown the storage from 10 to 20, and deleteAll keeps it.
    EXPECT_EQ(v.capacity, 20);
  }
  Counted kept;
  {
    ZVector<Counted*> v;
    // A vector that deleted its elements on destruction would destroy this stack object and bring
    // alive to 0.
    v.add(&kept);
  }
  EXPECT_EQ(Counted::alive, 1);
}

TEST(ZVector, SortIndexOfAndPresized) {
  ZVector<ZString> names;
  for (const char* s : {"b", "A", "a", "\xE9t\xE9", "a"}) names.add(s);
  names.sort();
  std::vector<std::string> got;
  for (int i = 0; i < names.size; ++i) got.push_back(str(names[i]));
  // The string that begins with 0xE9 sorts before "A": as a signed byte 0xE9 is -23, and 'A' is
  // 65.
  EXPECT_EQ(got, (std::vector<std::string>{"\xE9t\xE9", "A", "a", "a", "b"}));

  auto ints = ofInts<ZVector<i32>>({5, -3, 12, 0, -3, 7, 1, 2, 3, 4, 99, -100});
  ints.sort();
  EXPECT_EQ(std::vector<i32>(ints.data, ints.data + ints.size),
            (std::vector<i32>{-100, -3, -3, 0, 1, 2, 3, 4, 5, 7, 12, 99}));

  EXPECT_EQ(names.indexOf(ZString("a")), 2);
  EXPECT_EQ(names.indexOf(ZString("c")), -1);
  ZVector<ZString> withNul;
  // The two texts differ in the fourth byte, after the NUL, so a comparison that stopped at the
  // NUL would find a match.
  withNul.add(ZString("ab\0x", 4));
  EXPECT_EQ(withNul.indexOf(ZString("ab\0y", 4)), -1);
  EXPECT_EQ(withNul.indexOf(ZString("ab\0x", 4)), 0);

  ZPresizedVector<i32> p(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0);
  p.set(4, 9);
  EXPECT_EQ(p.get(4), 9);
}

}  // namespace
