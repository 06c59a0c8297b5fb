#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "database/DB.h"
#include "foundation/AbstractWriter.h"
#include "foundation/Progress.h"

// Keeps everything put into it. Order 1 is little-endian (the socket),
// 0 big-endian (snapshot files).
class MemoryWriter : public AbstractWriter {
 public:
  explicit MemoryWriter(i32 order, i32 capacity = 64) : AbstractWriter(capacity, true, order) {}
  void flush() override {
    bytes.insert(bytes.end(), buffer, buffer + used);
    used = 0;
  }
  std::vector<u8> all() {
    flush();
    return bytes;
  }
  std::vector<u8> bytes;
};

// Expected stream bytes, built value by value in one byte order.
class Bytes {
 public:
  explicit Bytes(i32 order) : order_(order) {}
  Bytes& i32v(i64 v) { return put(static_cast<u64>(v), 4); }
  Bytes& i64v(i64 v) { return put(static_cast<u64>(v), 8); }
  Bytes& text(const char* s) {
    std::string t(s);
    i32v(static_cast<i64>(t.size()));
    for (char c : t) bytes.push_back(static_cast<u8>(c));
    return *this;
  }
  std::vector<u8> bytes;

 private:
  Bytes& put(u64 v, int width) {
    for (int i = 0; i < width; i++) {
      const int shift = order_ == 1 ? 8 * i : 8 * (width - 1 - i);
      bytes.push_back(static_cast<u8>(v >> shift));
    }
    return *this;
  }
  i32 order_;
};

inline std::string hexOf(const std::vector<u8>& bytes) {
  std::string s;
  char buf[4];
  for (u8 b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

// The stream of one table with since = 0 (or the given generation).
inline std::vector<u8> streamOf(DBTableBase* table, i32 order, i32 since = 0) {
  MemoryWriter w(order);
  Progress progress{0, 0};
  table->write(&w, since, 0, 0, &progress);
  return w.all();
}

// The process's database, created once (it is never destroyed).
inline DB* testDb() {
  if (ourDb == nullptr) {
    createDatabase(16);
  }
  return ourDb;
}

// Tests move the database's generation only forward, as the agent does:
// no record then carries a stamp above the generation, whatever ran before.

inline std::string textOf(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }
