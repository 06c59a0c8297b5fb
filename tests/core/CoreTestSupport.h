/*
 * Converts between standard strings and the ZString and ZVector types, so that tests can build
 * arguments and compare results in plain C++.
 */
#pragma once

#include <initializer_list>
#include <string>

#include "foundation/ZString.h"
#include "foundation/ZVector.h"

inline std::string str(const ZString& text) { return std::string(text.text, (size_t)text.length); }

inline ZString zs(const std::string& text) { return ZString(text.data(), (i32)text.size()); }

inline ZVector<ZString> argList(std::initializer_list<const char*> args) {
  ZVector<ZString> list;
  for (const char* a : args) list.add(ZString(a));
  return list;
}
