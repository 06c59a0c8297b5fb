#pragma once

// What every memory snapshot of the agent must satisfy, checked on the
// decoded file (SnapshotDecoder.h); each check returns its problems as texts
// (empty when all holds), so that a test can show them all at once.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "snapshots/SnapshotDecoder.h"

namespace snapdec {

// Top-level records in the order of a memory snapshot: header and tables
// sections, UTF8 and LOAD CLASS records, heap dump segments, the heap dump
// end, the modified-tables and class-extras sections.
inline std::vector<std::string> recordOrderProblems(const Snapshot& s) {
  std::vector<std::string> p;
  std::string shape;
  for (u8 t : s.recordTags) {
    const char c = t == 37 ? 'A' : t == 1 ? 'U' : t == 2 ? 'L' : t == 28 ? 'S' : t == 44 ? 'E' : '?';
    if (shape.empty() || shape.back() != c || c == 'A') shape += c;
  }
  if (shape != "AAULSEAA") p.push_back("record order " + shape + " (want AAULSEAA)");
  if (s.agentSections.size() == 4) {
    if (s.agentSections[0].empty() || s.agentSections[0][0] != 1) p.push_back("header section without kind 1 first");
    for (size_t i = 1; i < s.agentSections[0].size(); i++) {
      if (s.agentSections[0][i] != 3) p.push_back("header section holds kind " + std::to_string(s.agentSections[0][i]));
    }
    for (int k : {1, 2}) {
      if (s.agentSections[k] != std::vector<u8>(20, 2)) p.push_back("tables section " + std::to_string(k) + " is not 20 tables");
    }
    for (u8 kind : s.agentSections[3]) {
      if (kind != 8 && kind != 9) p.push_back("class-extras section holds kind " + std::to_string(kind));
    }
  }
  for (size_t t = 0; t < s.tableSections.size(); t++) {
    std::vector<u32> want;
    for (u32 i = 0; i < 20; i++) want.push_back(i);
    if (s.tableSections[t].order != want) p.push_back("tables not in index order in section " + std::to_string(t));
  }
  return p;
}

inline std::vector<std::string> indexProblems(const Snapshot& s) {
  std::vector<std::string> p;
  const std::string oid = s.headerValue("oid_count");
  if (oid.size() != 10) p.push_back("oid_count is not 10 characters: [" + oid + "]");
  const u64 n = std::strtoull(oid.c_str(), nullptr, 10);
  if (n != s.dumpedIds.size()) {
    p.push_back("oid_count " + std::to_string(n) + " but " + std::to_string(s.dumpedIds.size()) + " objects dumped");
  }
  std::set<u64> seen;
  for (u64 id : s.dumpedIds) {
    if (id < 1 || id > n) p.push_back("index outside 1..N: " + std::to_string(id));
    if (!seen.insert(id).second) p.push_back("index given twice: " + std::to_string(id));
  }
  bool classIsOne = false;
  for (const LoadClass& l : s.loadClasses) {
    if (className(s, l.classId) == "java.lang.Class") classIsOne = l.classId == 1;
  }
  if (!classIsOne) p.push_back("java.lang.Class is not index 1");
  if (p.size() > 20) p.resize(20);
  return p;
}

inline bool dumped(const Snapshot& s, u64 id) {
  return s.instances.count(id) != 0 || s.objectArrays.count(id) != 0 || s.primitiveArrays.count(id) != 0 ||
         s.classes.count(id) != 0;
}

// Every non-zero reference of the file names a dumped object.
inline std::vector<std::string> referenceProblems(const Snapshot& s) {
  std::vector<std::string> p;
  auto check = [&](u64 id, const std::string& where) {
    if (id != 0 && !dumped(s, id) && p.size() < 20) p.push_back(where + " refers to " + std::to_string(id));
  };
  for (const auto& [id, c] : s.classes) {
    check(c.superId, "superclass of " + std::to_string(id));
    check(c.loader, "loader of " + std::to_string(id));
    check(c.signers, "signers of " + std::to_string(id));
    check(c.protectionDomain, "protection domain of " + std::to_string(id));
    for (const FieldDecl& f : c.statics) {
      if (f.type == T_OBJECT) check(f.value, "static of " + className(s, id));
    }
  }
  for (const LoadClass& l : s.loadClasses) {
    if (s.classes.count(l.classId) == 0) p.push_back("LOAD CLASS without CLASS DUMP: " + std::to_string(l.classId));
  }
  for (const auto& [id, o] : s.instances) {
    if (s.classes.count(o.classId) == 0) {
      p.push_back("instance " + std::to_string(id) + " of an undumped class");
      continue;
    }
    for (const FieldValue& f : fieldsOf(s, o)) {
      if (f.type == T_OBJECT) check(f.bits, className(s, o.classId) + "." + f.name);
    }
  }
  for (const auto& [id, a] : s.objectArrays) {
    check(a.classId, "class of array " + std::to_string(id));
    for (u64 e : a.elements) check(e, "element of " + className(s, a.classId));
  }
  for (const Root& r : s.roots) {
    check(r.id, "root");
    if (r.id == 0) p.push_back("root of object 0");
    check(r.threadObject, "root thread");
  }
  for (const ClassExtra& e : s.classExtras) {
    check(e.classId, "class extra");
    for (const auto& [cp, id] : e.entries) check(id, "class extra entry");
  }
  return p;
}

// Instance sizes add up along the class chain of every class with
// instances (a class not yet prepared has no fields of its own and size 0,
// whatever its superclasses hold; it has no instances either); every
// instance's data has its class's size.
inline std::vector<std::string> instanceSizeProblems(const Snapshot& s) {
  std::vector<std::string> p;
  std::set<u64> withInstances;
  for (const auto& [id, o] : s.instances) withInstances.insert(o.classId);
  for (const auto& [id, c] : s.classes) {
    if (withInstances.count(id) == 0) continue;
    u64 sum = 0;
    std::set<u64> chain;
    for (u64 k = id; k != 0 && chain.insert(k).second;) {
      auto it = s.classes.find(k);
      if (it == s.classes.end()) break;
      for (const FieldDecl& f : it->second.fields) sum += basicSize(f.type, s.ours && f.type == T_OBJECT ? 4 : s.idSize);
      k = it->second.superId;
    }
    if (sum != c.instanceSize && p.size() < 20) {
      p.push_back(className(s, id) + ": instance size " + std::to_string(c.instanceSize) + ", fields " +
                  std::to_string(sum));
    }
  }
  for (const auto& [id, o] : s.instances) {
    auto c = s.classes.find(o.classId);
    if (c != s.classes.end() && o.data.size() != c->second.instanceSize && p.size() < 20) {
      p.push_back("instance " + std::to_string(id) + " has " + std::to_string(o.data.size()) + " bytes");
    }
  }
  return p;
}

// The live records of the "instance_count" table: class name -> count.
inline std::map<std::string, i64> instanceCountTable(const Snapshot& s) {
  std::map<std::string, i64> out;
  for (const auto& [index, r] : tableRecords(s, 6)) {
    out[stringOf(s, static_cast<u32>(r.fields[0]))] = r.fields[1];
  }
  return out;
}

inline std::vector<std::string> allInvariantProblems(const Snapshot& s) {
  std::vector<std::string> all;
  for (auto* check : {&recordOrderProblems, &indexProblems, &referenceProblems, &instanceSizeProblems}) {
    for (const std::string& text : check(s)) all.push_back(text);
  }
  if (!s.problems.empty()) all.insert(all.end(), s.problems.begin(), s.problems.end());
  return all;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace snapdec
