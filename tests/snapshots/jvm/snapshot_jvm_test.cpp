// Snapshot files captured in real JVMs through Callback.captureSnapshot and
// read back with the test decoder: the performance snapshot's header and
// tables, the memory snapshot against the JVM's own HPROF dump of the same
// heap (the scene program, with and without class-data sharing, and javac
// held in the middle of a compilation),
// the invariants of every memory snapshot, bad paths and users, a file-size
// limit, and captures while threads allocate or capture at the same time.
// Every JVM runs with -Xcheck:jni.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "JvmRunner.h"
#include "snapshots/SnapshotChecks.h"

using namespace zortest;
using namespace snapdec;

namespace {

std::string scenesClassPath() { return envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR) + "/java/zor_snapshot_programs"; }
std::string runtimeClassPath() { return envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR) + "/java/zor_runtime_classes"; }
std::string unsignedJar() { return envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR) + "/java/zor-snapshot-signed.jar"; }
std::string keytool() { return javaHome() + "/bin/keytool"; }
std::string jarsigner() { return javaHome() + "/bin/jarsigner"; }

const char* const kScene = "com.zorvane.snapscenes.";

// The command of the scene program under the agent, with the log in dir.
// wrapper: a command that runs the JVM (another user, a resource limit).
std::vector<std::string> scenesCommand(const TempDir& dir, const std::vector<std::string>& args,
                                       const std::string& options = "", const std::vector<std::string>& jvmOptions = {},
                                       const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {javaExe(), "-Xcheck:jni"});
  argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
  argv.push_back(agentArg("_no_java_version_check,logdir=" + dir.path + (options.empty() ? "" : "," + options)));
  argv.insert(argv.end(), {"-cp", scenesClassPath() + ":" + runtimeClassPath(), "com.zorvane.snapscenes.SnapshotScenes"});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult scenes(const TempDir& dir, const std::vector<std::string>& args, const std::string& options = "",
                 const std::vector<std::string>& jvmOptions = {}, const std::vector<std::string>& wrapper = {},
                 int seconds = kHungSeconds) {
  return run(scenesCommand(dir, args, options, jvmOptions, wrapper), {}, seconds);
}

// The scene program started in the background (it waits for a go file).
std::unique_ptr<Child> startScenes(const TempDir& dir, const std::vector<std::string>& args,
                                   const std::string& options = "") {
  return std::make_unique<Child>(scenesCommand(dir, args, options), std::map<std::string, std::string>{},
                                 std::vector<std::string>{"JAVA_TOOL_OPTIONS", "ZOR_STARTUP_OPTIONS_PRE",
                                                          "ZOR_STARTUP_OPTIONS_POST"});
}

// -Xcheck:jni says nothing and the agent logged no error.
::testing::AssertionResult cleanRun(const RunResult& r, const TempDir& dir) {
  const std::string log = agentLog(dir.path);
  if (r.exitCode != 0 || !contains(r.out, "done")) {
    return ::testing::AssertionFailure() << "exit " << r.exitCode << "\n" << r.out << r.err << log;
  }
  for (const std::string& text : {r.out, r.err}) {
    if (contains(text, "WARNING") || contains(text, "FATAL")) return ::testing::AssertionFailure() << text;
  }
  if (contains(log, "error at ") || contains(log, "exception caught")) return ::testing::AssertionFailure() << log;
  return ::testing::AssertionSuccess();
}

// The jar of the scene's signed class, signed now with a key made now.
std::string signedJar(const TempDir& dir) {
  const std::string jar = dir / "signed.jar";
  run({"/bin/cp", unsignedJar(), jar});
  RunResult key = run({keytool(), "-genkeypair", "-keystore", dir / "keys.p12", "-storetype", "PKCS12", "-storepass",
                       "zortest1", "-keypass", "zortest1", "-alias", "zor", "-keyalg", "EC", "-dname", "CN=zortest",
                       "-validity", "2"});
  EXPECT_EQ(key.exitCode, 0) << key.out << key.err;
  RunResult sign = run({jarsigner(), "-keystore", dir / "keys.p12", "-storepass", "zortest1", jar, "zor"});
  EXPECT_EQ(sign.exitCode, 0) << sign.out << sign.err;
  return jar;
}

// ---------------------------------------------------------------- views

using Multiset = std::map<std::string, int>;

// The entries in which two multisets differ.
std::string difference(const Multiset& a, const Multiset& b) {
  std::string out;
  std::set<std::string> keys;
  for (const auto& [k, n] : a) keys.insert(k);
  for (const auto& [k, n] : b) keys.insert(k);
  for (const std::string& k : keys) {
    const int x = a.count(k) ? a.at(k) : 0;
    const int y = b.count(k) ? b.at(k) : 0;
    if (x != y) out += "  " + k + ": " + std::to_string(x) + " vs " + std::to_string(y) + "\n";
  }
  return out;
}

Multiset countsWithPrefix(const Snapshot& s, const std::string& prefix) {
  Multiset out;
  for (const auto& [name, n] : countsByClass(s)) {
    if (name.rfind(prefix, 0) == 0) out[name] = n;
  }
  return out;
}

const PrimitiveArray* arrayOfLength(const Snapshot& s, u8 type, u32 length, int* count) {
  const PrimitiveArray* found = nullptr;
  *count = 0;
  for (const auto& [id, a] : s.primitiveArrays) {
    if (a.type == type && a.length == length) {
      found = &a;
      ++*count;
    }
  }
  return found;
}

const ClassDump* classNamed(const Snapshot& s, const std::string& name) {
  for (const LoadClass& l : s.loadClasses) {
    if (className(s, l.classId) == name) {
      auto it = s.classes.find(l.classId);
      return it == s.classes.end() ? nullptr : &it->second;
    }
  }
  return nullptr;
}

std::vector<const Instance*> instancesOf(const Snapshot& s, const std::string& name) {
  std::vector<const Instance*> out;
  for (const auto& [id, o] : s.instances) {
    if (className(s, o.classId) == name) out.push_back(&o);
  }
  return out;
}

// A field value as the two dumps can agree on it: primitives by their bits,
// references by the class of the object (with "self" for the object itself).
std::string valueText(const Snapshot& s, const FieldValue& f, u64 self) {
  if (f.type != T_OBJECT) return std::to_string(f.type) + ":" + std::to_string(f.bits);
  if (f.bits == 0) return "null";
  if (f.bits == self) return "self";
  return "-> " + classOfObject(s, f.bits);
}

std::map<std::string, std::string> fieldTexts(const Snapshot& s, const Instance& o) {
  std::map<std::string, std::string> out;
  for (const FieldValue& f : fieldsOf(s, o)) out[f.name] = valueText(s, f, o.id);
  return out;
}

// The statics of a class by name (synthetic ones such as HPROF's
// "<resolved_references>" left out).
std::map<std::string, std::string> staticTexts(const Snapshot& s, const ClassDump& c) {
  std::map<std::string, std::string> out;
  for (const FieldDecl& f : c.statics) {
    auto name = s.utf8.find(f.nameId);
    const std::string n = name == s.utf8.end() ? "?" : name->second;
    if (n.rfind("<", 0) == 0) continue;
    out[n] = valueText(s, FieldValue{n, f.type, f.value}, c.id);
  }
  return out;
}

// HPROF thread serial -> thread object (ROOT THREAD OBJECT records).
std::map<u32, u64> hprofThreads(const Snapshot& h) {
  std::map<u32, u64> out;
  for (const Root& r : h.roots) {
    if (r.kind == 0x08) out[r.threadSerial] = r.id;
  }
  return out;
}

std::string rootKindName(const Snapshot& s, const Root& r) { return stringOf(s, r.nameId); }

// Our roots of one kind (by name); HPROF roots of one sub-record tag.
std::vector<Root> ourRoots(const Snapshot& s, const std::set<std::string>& kinds) {
  std::vector<Root> out;
  for (const Root& r : s.roots) {
    if (kinds.count(rootKindName(s, r)) != 0) out.push_back(r);
  }
  return out;
}

std::vector<Root> hprofRoots(const Snapshot& h, const std::set<u8>& kinds) {
  std::vector<Root> out;
  for (const Root& r : h.roots) {
    if (kinds.count(r.kind) != 0) out.push_back(r);
  }
  return out;
}

Multiset rootClasses(const Snapshot& s, const std::vector<Root>& roots) {
  Multiset out;
  for (const Root& r : roots) out[classOfObject(s, r.id)]++;
  return out;
}

// Class names of the stack roots per thread name, but for the thread that
// captured (main), whose stack differs between the two dumps.
std::map<std::string, Multiset> ourStackRoots(const Snapshot& s) {
  std::map<std::string, Multiset> out;
  for (const Root& r : ourRoots(s, {"JVMTI_HEAP_ROOT_STACK_LOCAL", "JVMTI_HEAP_ROOT_JNI_LOCAL"})) {
    const std::string thread = threadName(s, r.threadObject);
    if (thread != "main") out[thread][classOfObject(s, r.id)]++;
  }
  return out;
}

std::map<std::string, Multiset> hprofStackRoots(const Snapshot& h) {
  std::map<std::string, Multiset> out;
  const std::map<u32, u64> threads = hprofThreads(h);
  for (const Root& r : hprofRoots(h, {0x02, 0x03})) {
    auto t = threads.find(r.threadSerial);
    const std::string thread = t == threads.end() ? "?" : threadName(h, t->second);
    if (thread != "main") out[thread][classOfObject(h, r.id)]++;
  }
  return out;
}

std::set<std::string> threadRootNames(const Snapshot& s, const std::vector<Root>& roots) {
  std::set<std::string> out;
  for (const Root& r : roots) out.insert(threadName(s, r.id));
  return out;
}

// The frame tree of a snapshot: the method of a global frame (frame table
// 7, its key; code points 16; method table 2) and its parent.
struct Frames {
  explicit Frames(const Snapshot& s)
      : s(s), frames(tableRecords(s, 7)), points(tableRecords(s, 16)), methods(tableRecords(s, 2)) {}

  std::string methodOf(u32 frame) const {
    auto f = frames.find(frame);
    if (f == frames.end()) return "<no frame " + std::to_string(frame) + ">";
    const u32 key = static_cast<u32>(f->second.fields[1]);
    i64 method;
    if ((key & 0x80000000u) == 0) {
      method = key;
    } else if ((key & 0xC0000000u) == 0xC0000000u) {
      method = key & 0x7FFFF;
    } else {
      auto p = points.find(key & 0x7FFFFFFF);
      method = p == points.end() ? -1 : p->second.fields[0];
    }
    auto m = methods.find(static_cast<u32>(method));
    return m == methods.end() ? "<no method>" : stringOf(s, static_cast<u32>(m->second.fields[0]));
  }
  u32 parentOf(u32 frame) const {
    auto f = frames.find(frame);
    return f == frames.end() ? 0 : static_cast<u32>(f->second.fields[0]);
  }

  const Snapshot& s;
  std::map<u32, TableRecord> frames;
  std::map<u32, TableRecord> points;
  std::map<u32, TableRecord> methods;
};

// ---------------------------------------------------------------- the comparisons

// The scene's objects agree between the JVM's dump h and ours s.
void expectSceneAgrees(const Snapshot& h, const Snapshot& s) {
  const Multiset ours = countsWithPrefix(s, kScene);
  EXPECT_EQ(ours, countsWithPrefix(h, kScene)) << difference(ours, countsWithPrefix(h, kScene));
  EXPECT_EQ(ours.at(std::string(kScene) + "Item"), 1001) << "1000 items and the parked thread's";
  EXPECT_EQ(ours.at(std::string(kScene) + "Holder"), 1);
  EXPECT_EQ(ours.at(std::string(kScene) + "Item[]"), 3);
  EXPECT_EQ(ours.at(std::string(kScene) + "Item[][]"), 1);
  EXPECT_EQ(countsWithPrefix(s, "com.zorvane.snapsigned."), countsWithPrefix(h, "com.zorvane.snapsigned."));

  // The eight primitive arrays, byte for byte, and the parked thread's long[].
  const std::vector<std::pair<u8, u32>> arrays = {{T_BOOLEAN, 1009}, {T_BYTE, 1010}, {T_CHAR, 1011},
                                                  {T_SHORT, 1012},   {T_INT, 1013},  {T_LONG, 1014},
                                                  {T_FLOAT, 1015},   {T_DOUBLE, 1016}, {T_LONG, 1234}};
  for (const auto& [type, length] : arrays) {
    int inOurs = 0;
    int inJvm = 0;
    const PrimitiveArray* a = arrayOfLength(s, type, length, &inOurs);
    const PrimitiveArray* b = arrayOfLength(h, type, length, &inJvm);
    ASSERT_EQ(inOurs, 1) << "type " << int(type) << " length " << length;
    ASSERT_EQ(inJvm, 1) << "type " << int(type) << " length " << length;
    EXPECT_EQ(a->bytes, b->bytes) << "type " << int(type);
  }
  // -0.0f at index 5 of the float array: the bits 80 00 00 00.
  int n = 0;
  const PrimitiveArray* floats = arrayOfLength(s, T_FLOAT, 1015, &n);
  EXPECT_EQ(std::vector<u8>(floats->bytes.begin() + 20, floats->bytes.begin() + 24), (std::vector<u8>{0x80, 0, 0, 0}));

  // The holder's fields by name: every primitive, -0.0f, the self-reference, null.
  const std::vector<const Instance*> ourHolder = instancesOf(s, std::string(kScene) + "Holder");
  const std::vector<const Instance*> jvmHolder = instancesOf(h, std::string(kScene) + "Holder");
  ASSERT_EQ(ourHolder.size(), 1u);
  ASSERT_EQ(jvmHolder.size(), 1u);
  const auto ourFields = fieldTexts(s, *ourHolder[0]);
  EXPECT_EQ(ourFields, fieldTexts(h, *jvmHolder[0]));
  EXPECT_EQ(ourFields.at("self"), "self");
  EXPECT_EQ(ourFields.at("nothing"), "null");
  EXPECT_EQ(ourFields.at("f"), std::to_string(T_FLOAT) + ":" + std::to_string(0x80000000u)) << "-0.0f";
  EXPECT_EQ(ourFields.at("i"), std::to_string(T_INT) + ":" + std::to_string(0x7abcdef0u));
  EXPECT_EQ(ourFields.at("c"), std::to_string(T_CHAR) + ":" + std::to_string(0x3a9));
  EXPECT_EQ(ourFields.at("baseField"), std::to_string(T_INT) + ":7") << "inherited";
  EXPECT_EQ(ourFields.at("text"), "-> java.lang.String");

  // The items: the same fields, matched by their number.
  std::map<u64, std::map<std::string, std::string>> ourItems;
  std::map<u64, std::map<std::string, std::string>> jvmItems;
  for (const Instance* o : instancesOf(s, std::string(kScene) + "Item")) {
    auto f = fieldTexts(s, *o);
    ourItems[std::stoull(f.at("n").substr(3))] = f;
  }
  for (const Instance* o : instancesOf(h, std::string(kScene) + "Item")) {
    auto f = fieldTexts(h, *o);
    jvmItems[std::stoull(f.at("n").substr(3))] = f;
  }
  EXPECT_EQ(ourItems, jvmItems);

  // Statics: in the declaring class only, with their values.
  for (const std::string name : {"Holder", "SceneBase", "SceneConstants", "Scene"}) {
    const ClassDump* a = classNamed(s, kScene + name);
    const ClassDump* b = classNamed(h, kScene + name);
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(staticTexts(s, *a), staticTexts(h, *b)) << name;
  }
  const auto holderStatics = staticTexts(s, *classNamed(s, std::string(kScene) + "Holder"));
  EXPECT_EQ(holderStatics.size(), 2u) << "no statics of SceneBase or SceneConstants";
  EXPECT_EQ(holderStatics.at("holderStatic"), std::to_string(T_INT) + ":99");
  EXPECT_EQ(holderStatics.at("holderStaticDouble"), std::to_string(T_DOUBLE) + ":" + std::to_string(1ull << 63));
  const auto baseStatics = staticTexts(s, *classNamed(s, std::string(kScene) + "SceneBase"));
  EXPECT_EQ(baseStatics.at("baseStatic"), std::to_string(T_LONG) + ":" + std::to_string(0x1122334455667788ull));
  EXPECT_EQ(baseStatics.at("baseRef"), "-> java.lang.StringBuilder");
  EXPECT_EQ(staticTexts(s, *classNamed(s, std::string(kScene) + "SceneConstants")).at("IFACE_INT"),
            std::to_string(T_INT) + ":4242");

  // Object arrays: the classes of the elements in order.
  for (const std::string name : {"Scene"}) {
    const ClassDump* a = classNamed(s, kScene + name);
    const ClassDump* b = classNamed(h, kScene + name);
    auto elements = [](const Snapshot& x, const ClassDump& c, const std::string& field) {
      std::vector<std::string> out;
      for (const FieldDecl& f : c.statics) {
        if (x.utf8.at(f.nameId) != field) continue;
        auto arr = x.objectArrays.find(f.value);
        if (arr == x.objectArrays.end()) return out;
        for (u64 e : arr->second.elements) out.push_back(e == 0 ? "null" : classOfObject(x, e));
      }
      return out;
    };
    EXPECT_EQ(elements(s, *a, "mixed"), elements(h, *b, "mixed"));
    EXPECT_EQ(elements(s, *a, "mixed"), (std::vector<std::string>{std::string(kScene) + "Item", "java.lang.String", "null",
                                                                  std::string(kScene) + "Holder",
                                                                  std::string(kScene) + "Item[]"}));
    EXPECT_EQ(elements(s, *a, "nested"), elements(h, *b, "nested"));
  }

  // The signed class: its loader, signers and protection domain.
  const ClassDump* ourSigned = classNamed(s, "com.zorvane.snapsigned.SignedThing");
  const ClassDump* jvmSigned = classNamed(h, "com.zorvane.snapsigned.SignedThing");
  ASSERT_NE(ourSigned, nullptr);
  ASSERT_NE(jvmSigned, nullptr);
  EXPECT_EQ(classOfObject(s, ourSigned->loader), "java.net.URLClassLoader");
  EXPECT_EQ(classOfObject(s, ourSigned->loader), classOfObject(h, jvmSigned->loader));
  EXPECT_EQ(classOfObject(s, ourSigned->signers), classOfObject(h, jvmSigned->signers));
  EXPECT_NE(ourSigned->signers, 0u);
  EXPECT_EQ(classOfObject(s, ourSigned->protectionDomain), classOfObject(h, jvmSigned->protectionDomain));
  EXPECT_EQ(classOfObject(s, ourSigned->protectionDomain), "java.security.ProtectionDomain");
}

// The roots of the other threads, the threads and the global roots agree.
void expectRootsAgree(const Snapshot& h, const Snapshot& s) {
  const std::map<std::string, Multiset> ourStacks = ourStackRoots(s);
  const std::map<std::string, Multiset> jvmStacks = hprofStackRoots(h);
  EXPECT_EQ(ourStacks, jvmStacks);
  for (const auto& [thread, roots] : ourStacks) {
    if (jvmStacks.count(thread) == 0 || jvmStacks.at(thread) != roots) {
      ADD_FAILURE() << thread << ":\n" << difference(roots, jvmStacks.count(thread) ? jvmStacks.at(thread) : Multiset());
    }
  }
  EXPECT_EQ(threadRootNames(s, ourRoots(s, {"JVMTI_HEAP_ROOT_THREAD"})), threadRootNames(h, hprofRoots(h, {0x08})));
  const Multiset ourGlobal = rootClasses(s, ourRoots(s, {"JVMTI_HEAP_ROOT_JNI_GLOBAL", "JVMTI_HEAP_ROOT_OTHER"}));
  const Multiset jvmGlobal = rootClasses(h, hprofRoots(h, {0x01}));
  EXPECT_EQ(ourGlobal, jvmGlobal) << difference(ourGlobal, jvmGlobal);
  EXPECT_TRUE(ourRoots(s, {"JVMTI_HEAP_ROOT_MONITOR"}).empty());
  EXPECT_TRUE(hprofRoots(h, {0x07}).empty());
  // The roots of threads that the agent registered carry their serials.
  for (const Root& r : ourRoots(s, {"JVMTI_HEAP_ROOT_THREAD"})) {
    const std::string thread = threadName(s, r.id);
    if (thread == "main" || thread == "zor-parked") {
      EXPECT_NE(r.threadSerial, 0u) << thread;
    }
  }
}

// The names of the parked thread's stack locals, and the frame of one.
void expectParkedLocals(const Snapshot& s, bool named) {
  std::set<std::string> names;
  std::string frameOfItem;
  const Frames frames(s);
  for (const Root& r : ourRoots(s, {"JVMTI_HEAP_ROOT_STACK_LOCAL"})) {
    if (threadName(s, r.threadObject) != "zor-parked") continue;
    EXPECT_NE(r.threadSerial, 0u);
    if (r.localName != 0) names.insert(stringOf(s, r.localName));
    if (classOfObject(s, r.id) == std::string(kScene) + "Item") frameOfItem = frames.methodOf(r.frame);
  }
  if (named) {
    for (const char* local : {"parkedItem", "parkedText", "parkedArray"}) EXPECT_EQ(names.count(local), 1u) << local;
  } else {
    EXPECT_TRUE(names.empty()) << "without _with_local_vars locals are slot numbers only";
  }
  EXPECT_EQ(frameOfItem, "parkedBody");
}

// The classes of the whole heap agree: each class the JVM dumps is one
// class of ours, and no other class is ours but the mirrors that the JVM
// writes as instances of java.lang.Class (the primitive types', the
// "void" of an unloaded class). With class-data sharing the heap holds an
// archived mirror for every class of the archive, used or not: one that no
// loaded class uses is no class of this JVM (not a second class of a loaded
// class's name, nor one of a class never loaded). Every object the JVM
// dumped is ours too (the archived objects that no root reaches as well),
// and ours has no more than the few the capture made after the dump.
void expectClassesAgree(const Snapshot& h, const Snapshot& s) {
  const std::set<std::string> primitive = {"boolean", "byte", "char", "short", "int", "long", "float", "double", "void"};
  Multiset ourClasses;
  Multiset jvmClasses;
  for (const auto& [id, c] : s.classes) {
    const std::string name = className(s, id);
    if (primitive.count(name) == 0) ourClasses[name]++;
  }
  for (const auto& [id, c] : h.classes) jvmClasses[className(h, id)]++;
  EXPECT_EQ(ourClasses, jvmClasses) << difference(ourClasses, jvmClasses).substr(0, 4000);
  const Multiset ours = countsByClass(s);
  const Multiset jvm = countsByClass(h);
  int extra = 0;
  for (const auto& [name, n] : jvm) {
    if (name == "java.lang.Class") continue;
    const int mine = ours.count(name) ? ours.at(name) : 0;
    EXPECT_GE(mine, n) << name;
    extra += std::max(0, mine - n);
  }
  for (const auto& [name, n] : ours) {
    if (jvm.count(name) == 0) extra += n;
  }
  EXPECT_LE(extra, 16) << difference(ours, jvm).substr(0, 4000);
  EXPECT_LE(s.primitiveArrays.size(), h.primitiveArrays.size() + 16);
  EXPECT_GE(s.primitiveArrays.size(), h.primitiveArrays.size());
}

struct CompareCase {
  const char* name;
  const char* options;
  bool named;
  std::vector<std::string> jvmOptions;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class SceneAgainstHprof : public ::testing::TestWithParam<CompareCase> {};

TEST_P(SceneAgainstHprof, TheSameHeapAsTheJvmDump) {
  TempDir dir;
  const std::string jar = signedJar(dir);
  RunResult r = scenes(dir, {"compare", dir / "jvm.hprof", dir / "ours.snap", jar, "1"}, GetParam().options,
                       GetParam().jvmOptions);
  ASSERT_TRUE(cleanRun(r, dir));
  ASSERT_EQ(fact(factsOf(r.out), "result"), "null");
  // The JVM's default shares class data unless told otherwise.
  EXPECT_EQ(contains(fact(factsOf(r.out), "vm.info"), "sharing"), GetParam().jvmOptions.empty()) << r.out;
  const Snapshot h = decodeFile(dir / "jvm.hprof");
  const Snapshot s = decodeFile(dir / "ours.snap");
  EXPECT_FALSE(h.ours);
  EXPECT_EQ(h.idSize, 8u);
  EXPECT_EQ(joined(allInvariantProblems(s)), "");
  expectSceneAgrees(h, s);
  expectRootsAgree(h, s);
  expectClassesAgree(h, s);
  expectParkedLocals(s, GetParam().named);
  // The instance counts written into the tables agree with the dump.
  const auto table = instanceCountTable(s);
  for (const auto& [name, count] : countsWithPrefix(s, kScene)) {
    if (name.find("[]") == std::string::npos) {
      EXPECT_EQ(table.at(name), count) << name;
    }
  }
  const std::string log = agentLog(dir.path);
  EXPECT_TRUE(inOrder(log, {"WSN: starting " + dir / "ours.snap", "WSN: tables written", "WSN: ITH 1 done",
                            "WSN: classes dumped", "WSN: O+OA done", "WSN: PA done", "WSN: modified tables written",
                            "WSN: heap segment closed", "WSN: map 1...", "WSN: map 2...", "WSN: map done",
                            "WSN: appending done", "WSN: done"}));
}

INSTANTIATE_TEST_SUITE_P(Table, SceneAgainstHprof,
                         ::testing::Values(CompareCase{"SlotNumbers", "", false, {"-Xshare:off"}},
                                           CompareCase{"NamedLocals", "_with_local_vars", true, {"-Xshare:off"}},
                                           CompareCase{"SharedClassData", "", false, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// javac of this JVM, held in its first annotation-processing round over
// the sources of java.util.concurrent, for both dumps.
TEST(SnapshotJvm, JavacHeldForBothDumps) {
  TempDir dir;
  const std::string sources = dir / "src";
  RunResult unzip = run({"/usr/bin/unzip", "-q", "/usr/lib/jvm/openjdk-17/lib/src.zip", "java.base/java/util/concurrent/*.java",
                         "-x", "java.base/java/util/concurrent/*/*", "-d", sources});
  ASSERT_EQ(unzip.exitCode, 0) << unzip.err;
  mkdir((dir / "out").c_str(), 0700);
  RunResult r = scenes(dir, {"javac", dir / "jvm.hprof", dir / "ours.snap", sources + "/java.base", dir / "out"}, "",
                       {"-Xshare:off"});
  ASSERT_TRUE(cleanRun(r, dir));
  const auto facts = factsOf(r.out);
  ASSERT_EQ(fact(facts, "result"), "null");
  EXPECT_GE(number(facts, "javac.files"), 50);
  const Snapshot h = decodeFile(dir / "jvm.hprof");
  const Snapshot s = decodeFile(dir / "ours.snap");
  EXPECT_EQ(joined(allInvariantProblems(s)), "");
  const Multiset ours = countsWithPrefix(s, "com.sun.tools.javac.");
  const Multiset jvm = countsWithPrefix(h, "com.sun.tools.javac.");
  EXPECT_EQ(ours, jvm) << difference(ours, jvm);
  i64 total = 0;
  for (const auto& [name, n] : ours) total += n;
  EXPECT_GT(ours.size(), 300u);
  EXPECT_GT(total, 50000) << "the parsed and entered sources";
  const std::map<std::string, Multiset> ourStacks = ourStackRoots(s);
  const std::map<std::string, Multiset> jvmStacks = hprofStackRoots(h);
  ASSERT_EQ(ourStacks.count("zor-javac"), 1u);
  EXPECT_EQ(ourStacks.at("zor-javac"), jvmStacks.at("zor-javac"))
      << difference(ourStacks.at("zor-javac"), jvmStacks.at("zor-javac"));
  EXPECT_GT(ourStacks.at("zor-javac").size(), 10u);
}

// ---------------------------------------------------------------- the performance snapshot

void expectPerformanceSnapshot(const Snapshot& s, const std::string& flagsText) {
  EXPECT_TRUE(s.ours);
  EXPECT_EQ(s.formatNumber, 4u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.header) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"header", "snapshot_version", "created_by_version", "agent_version",
                                            "platform", "session_id", "session_name", "snapshot_flags",
                                            "creation_time_ms", "sizeof_pointer", "oid_count"}));
  EXPECT_EQ(s.headerValue("snapshot_flags"), flagsText);
  EXPECT_EQ(s.headerValue("oid_count"), "         0");
  EXPECT_EQ(s.headerValue("snapshot_version"), "90");
  EXPECT_EQ(s.headerValue("platform"), "win64");
  EXPECT_EQ(s.headerValue("sizeof_pointer"), "8");
  EXPECT_EQ(s.headerValue("creation_time_ms"), std::to_string(s.creationMs));
  EXPECT_EQ(s.creationMs % 1000, 0u);
  EXPECT_EQ(s.recordTags, (std::vector<u8>{37, 37})) << "nothing after the tables";
  ASSERT_EQ(s.agentSections.size(), 2u);
  ASSERT_GE(s.agentSections[0].size(), 2u) << "the class-loading event table is announced";
  EXPECT_EQ(s.agentSections[1], std::vector<u8>(20, 2));
  u32 previous = 31;
  for (const auto& [id, description] : s.eventTables) {
    EXPECT_GT(id, previous);
    previous = id;
    EXPECT_FALSE(description.empty());
  }
  ASSERT_EQ(s.tableSections.size(), 1u);
  EXPECT_EQ(joined(recordOrderProblems(s)).find("tables not in index order"), std::string::npos);
}

TEST(SnapshotJvm, PerformanceSnapshotHeaderAndTables) {
  TempDir dir;
  RunResult r = scenes(dir, {"capture", "0", dir / "perf.snap", dir / "quiet.snap"}, "debug=progress");
  ASSERT_TRUE(cleanRun(r, dir));
  const auto facts = factsOf(r.out);
  EXPECT_EQ(fact(facts, "result.0"), "null");
  const Snapshot s = decodeFile(dir / "perf.snap");
  expectPerformanceSnapshot(s, "33280");
  const std::string log = agentLog(dir.path);
  EXPECT_TRUE(inOrder(log, {"WSN: starting " + dir / "perf.snap", "snapshot progress: 1", "WSN: tables written",
                            "WSN: heap segment closed", "WSN: map done", "snapshot progress: 99", "WSN: done"}));
  EXPECT_FALSE(contains(log, "WSN: starting heap"));
  EXPECT_FALSE(contains(log, "WSN: generation to be advanced"));
}

TEST(SnapshotJvm, AttachedAgentFlags) {
  TempDir dir;
  Child target({javaExe(), "-Xcheck:jni", "-cp", scenesClassPath(), "com.zorvane.snapscenes.SnapshotScenes", "wait",
                dir / "go", dir / "attached.snap", "0"},
               {}, {"JAVA_TOOL_OPTIONS", "ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST"});
  ASSERT_TRUE(target.waitForOutput("ready ", kHungSeconds));
  RunResult attach = run(jcmd(std::to_string(target.pid),
                              {"JVMTI.agent_load", agentPath(),
                               "\"_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path + "\""}));
  ASSERT_TRUE(contains(attach.out, "return code: 0")) << attach.out << attach.err;
  writeText(dir / "go", "");
  RunResult r = target.wait(kHungSeconds);
  ASSERT_TRUE(cleanRun(r, dir));
  EXPECT_EQ(fact(factsOf(r.out), "result"), "null");
  expectPerformanceSnapshot(decodeFile(dir / "attached.snap"), std::to_string(0x200 | 0x4000));
}

// Objects allocated while allocation recording ran carry their thread,
// allocation frame and time; those of an ended thread too.
TEST(SnapshotJvm, RecordedAllocationsInTheObjectPrefix) {
  TempDir dir;
  // Exact stacks through the instrumented allocation sites.
  RunResult r = scenes(dir, {"recorded", dir / "recorded.snap"}, "disable_heap_sampling");
  ASSERT_TRUE(cleanRun(r, dir));
  const auto facts = factsOf(r.out);
  ASSERT_EQ(fact(facts, "start"), "null");
  ASSERT_EQ(fact(facts, "result"), "null");
  const Snapshot s = decodeFile(dir / "recorded.snap");
  EXPECT_EQ(joined(allInvariantProblems(s)), "");
  std::map<u32, std::string> threadNames;
  for (const auto& [index, t] : tableRecords(s, 1)) threadNames[static_cast<u32>(t.fields[3])] = stringOf(s, static_cast<u32>(t.fields[0]));
  Multiset byThread;
  Multiset byMethod;
  const Frames frames(s);
  int withoutTime = 0;
  for (const Instance* o : instancesOf(s, std::string(kScene) + "Recorded")) {
    EXPECT_EQ(o->prefix.flags & 0x6, 0x6) << "allocation data follow";
    byThread[threadNames.count(o->prefix.thread) ? threadNames.at(o->prefix.thread) : "?"]++;
    // The allocation frame (the allocated class's pseudo method) below the
    // line frame ("<<own>>") of the allocating method.
    const u32 line = frames.parentOf(o->prefix.frame);
    byMethod[frames.methodOf(o->prefix.frame) + " " + frames.methodOf(line) + " in " +
             frames.methodOf(frames.parentOf(line))]++;
    if (o->prefix.time == 0) withoutTime++;
  }
  EXPECT_EQ(byThread, (Multiset{{"main", 500}, {"zor-ended", 300}}));
  EXPECT_EQ(byMethod, (Multiset{{"<<init>> <<own>> in allocateRecorded", 800}}));
  EXPECT_EQ(withoutTime, 0);
  // Objects of the start-up were not recorded: the plain prefix.
  for (const Instance* o : instancesOf(s, "java.lang.Thread")) {
    if (threadName(s, o->id) == "Reference Handler") {
      EXPECT_EQ(o->prefix.flags, 0x4);
    }
  }
}

// ---------------------------------------------------------------- bad paths, users and limits

// Every path that cannot take the snapshot gets the one answer, and the log
// says which path and why.
TEST(SnapshotJvm, PathsThatAreNoNewFileOfOurs) {
  TempDir dir;
  writeText(dir / "victim", "keep me");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link.snap").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub.snap").c_str(), 0700), 0);
  std::vector<std::pair<std::string, std::string>> refused = {
      {dir / "missing/dir.snap", "No such file or directory"},
      {"/dev/null", "not a regular file"},
      {dir / "link.snap", "a symbolic link"},
      {dir / "sub.snap", "not a regular file"},
      {dir / "victim/below.snap", "Not a directory"},
      {dir / std::string(300, 'n'), "File name too long"}};
  if (geteuid() == 0) {
    // A file given to another user (root only).
    writeText(dir / "foreign.snap", "not ours");
    ASSERT_EQ(chown((dir / "foreign.snap").c_str(), 65534, 65534), 0);
    refused.push_back({dir / "foreign.snap", "a file of another user"});
  }
  std::vector<std::string> args = {"capture", "1"};
  for (const auto& [path, reason] : refused) args.push_back(path);
  args.push_back(dir / "after.snap");
  RunResult r = scenes(dir, args);
  ASSERT_TRUE(cleanRun(r, dir));
  const auto facts = factsOf(r.out);
  const std::string log = agentLog(dir.path);
  for (size_t i = 0; i < refused.size(); i++) {
    const auto& [path, reason] = refused[i];
    EXPECT_EQ(fact(facts, "result." + std::to_string(i)), "Cannot open file to write snapshot") << path;
    EXPECT_TRUE(contains(log, "Cannot open file to write snapshot " + path + ": " + reason + "\n")) << path;
  }
  EXPECT_EQ(readText(dir / "victim"), "keep me");
  if (geteuid() == 0) EXPECT_EQ(readText(dir / "foreign.snap"), "not ours");
  EXPECT_EQ(fact(facts, "result." + std::to_string(refused.size())), "null") << "the next capture works";
  EXPECT_EQ(joined(allInvariantProblems(decodeFile(dir / "after.snap"))), "");
  EXPECT_FALSE(contains(log, "WSN: starting " + dir / "missing")) << "nothing was begun";
}

TEST(SnapshotJvm, DirectoryTheUserCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the JVM as nobody";
  TempDir dir;
  chmod(dir.path.c_str(), 0777);
  mkdir((dir / "closed").c_str(), 0755);
  mkdir((dir / "home").c_str(), 0777);
  RunResult r = scenes(dir, {"capture", "1", dir / "closed/no.snap", dir / "open.snap"}, "tmpdir=" + dir.path,
                       {"-Duser.home=" + dir / "home"},
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
                        "ZORVANE_HOME=" + dir / "home"});
  ASSERT_TRUE(cleanRun(r, dir));
  const auto facts = factsOf(r.out);
  EXPECT_EQ(fact(facts, "result.0"), "Cannot open file to write snapshot");
  EXPECT_TRUE(contains(agentLog(dir.path),
                       "Cannot open file to write snapshot " + dir / "closed/no.snap" + ": Permission denied"));
  EXPECT_EQ(fact(facts, "result.1"), "null");
  struct stat st {};
  ASSERT_EQ(stat((dir / "open.snap").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct LimitCase {
  const char* name;
  const char* options;
  bool kept;
};

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, WritesFailWithFileTooLarge) {
  TempDir dir;
  // 3 MB: room for the JVM's own files, not for a memory snapshot.
  RunResult r = scenes(dir, {"capture", "1", dir / "big.snap"}, GetParam().options, {},
                       {"/usr/bin/prlimit", "--fsize=3000000"});
  ASSERT_TRUE(cleanRun(r, dir));
  EXPECT_EQ(fact(factsOf(r.out), "result.0"), "File too large");
  const std::string log = agentLog(dir.path);
  EXPECT_TRUE(contains(log, "WSN: write error: File too large")) << log;
  struct stat st {};
  if (GetParam().kept) {
    EXPECT_EQ(stat((dir / "big.snap").c_str(), &st), 0) << "_keep_broken";
    EXPECT_FALSE(contains(log, "deleting broken snapshot file"));
  } else {
    EXPECT_TRUE(contains(log, "deleting broken snapshot file " + dir / "big.snap" + " - OK")) << log;
    EXPECT_NE(stat((dir / "big.snap").c_str(), &st), 0) << "no file is left";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FileSizeLimit,
                         ::testing::Values(LimitCase{"Deleted", "", false}, LimitCase{"Kept", "_keep_broken", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- concurrency

TEST(SnapshotJvm, CapturesWhileThreadsAllocateAndCaptureAtOnce) {
  TempDir dir;
  // A small young generation bounds the garbage that every capture walks.
  RunResult r = scenes(dir, {"concurrent", dir.path}, "", {"-Xmn16m"});
  ASSERT_TRUE(cleanRun(r, dir));
  const auto facts = factsOf(r.out);
  EXPECT_EQ(fact(facts, "during"), "null");
  EXPECT_EQ(fact(facts, "both.0"), "null");
  EXPECT_EQ(fact(facts, "both.1"), "null");
  EXPECT_EQ(fact(facts, "allocators.moving"), "8") << "the threads go on after a capture";
  EXPECT_EQ(fact(facts, "allocators.movingAfterBoth"), "8");
  std::set<std::string> generations;
  for (const char* name : {"during.snap", "both0.snap", "both1.snap"}) {
    const Snapshot s = decodeFile(dir / name);
    EXPECT_EQ(joined(allInvariantProblems(s)), "") << name;
    for (const auto& [index, g] : tableRecords(s, 11)) generations.insert(stringOf(s, static_cast<u32>(g.fields[0])));
  }
  for (const char* name : {"Captured snapshot during.snap", "Captured snapshot both0.snap", "Captured snapshot both1.snap"}) {
    EXPECT_EQ(generations.count(name), 1u) << name;
  }
}

// ---------------------------------------------------------------- files that others touch

const char* const kTruncatedText = "The file was truncated by another process while it was written";

std::string takenText(const std::string& path) {
  return "Another file was put at " + path + " while the snapshot was written; it is left alone";
}

// Another process truncates, over and over, every file that the JVM writes
// below the snapshot directory (its unnamed file through /proc, any other
// file by name) while the JVM captures memory snapshots there: the JVM lives
// on, every capture answers the truth, and what it calls written decodes.
TEST(SnapshotJvm, CapturesWhileAnotherProcessTruncatesTheFiles) {
  TempDir logs;
  TempDir snaps;
  constexpr int kCaptures = 5;
  auto jvm = startScenes(logs, {"captures", logs / "go", snaps.path, std::to_string(kCaptures)});
  ASSERT_TRUE(jvm->waitForOutput("ready ", 60)) << jvm->wait(5).err;
  Child racer({ZOR_FILE_RACER, std::to_string(jvm->pid), snaps.path}, {});
  writeText(logs / "go", "");
  RunResult r = jvm->wait(600);
  kill(racer.pid, SIGTERM);
  RunResult raced = racer.wait(30);
  ASSERT_TRUE(cleanRun(r, logs)) << "the JVM lived on";
  const auto facts = factsOf(r.out);
  int truncated = 0;
  std::vector<std::string> written;
  for (int k = 0; k < kCaptures; k++) {
    const std::string name = "raced-" + std::to_string(k) + ".snap";
    const std::string result = fact(facts, "result." + std::to_string(k));
    if (result == "null") {
      written.push_back(name);
      EXPECT_EQ(joined(allInvariantProblems(decodeFile(snaps / name))), "") << name;
    } else {
      EXPECT_EQ(result, kTruncatedText) << name;
      truncated++;
    }
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(namesIn(snaps.path), written) << "no file of a failed capture is left";
  EXPECT_GT(truncated, 0) << "the racer reached the files: " << raced.out;
  EXPECT_TRUE(contains(raced.out, "truncations=")) << raced.out << raced.err;
}

// Two JVMs capture to one path at the same moment: each writes a file of its
// own, the first complete one takes the path, the other is told that it was
// taken (or, when it began after the first had finished, replaces it), and
// the file at the path decodes.
TEST(SnapshotJvm, CapturesOfTwoJvmsToOnePath) {
  TempDir snaps;
  TempDir logs[2];
  const std::string path = snaps / "shared.snap";
  std::unique_ptr<Child> jvms[2];
  for (int i = 0; i < 2; i++) {
    jvms[i] = startScenes(logs[i], {"wait", logs[0] / "go", path, "1"});
    ASSERT_TRUE(jvms[i]->waitForOutput("ready ", 60)) << jvms[i]->wait(5).err;
  }
  writeText(logs[0] / "go", "");
  int written = 0;
  for (int i = 0; i < 2; i++) {
    RunResult r = jvms[i]->wait(300);
    ASSERT_TRUE(cleanRun(r, logs[i]));
    const std::string result = fact(factsOf(r.out), "result");
    if (result == "null") {
      written++;
    } else {
      EXPECT_EQ(result, takenText(path));
    }
  }
  EXPECT_GE(written, 1);
  EXPECT_EQ(namesIn(snaps.path), std::vector<std::string>{"shared.snap"});
  EXPECT_EQ(joined(allInvariantProblems(decodeFile(path))), "");
}

}  // namespace

// The runtime writes the snapshot on exit into the snapshot directory
// (option "dir"), named after the session; "onexit=memory" gives a memory
// snapshot. Without the directory no snapshot is written.
TEST(SnapshotJvm, SnapshotOnExitGoesToTheSnapshotDirectory) {
  TempDir snaps;
  std::string performanceLog;
  for (const char* option : {"onexit=snapshot", "onexit=memory"}) {
    TempDir logs;
    RunResult r = scenes(logs, {"capture", "0"}, std::string(option) + ",dir=" + snaps.path + ",sessionname=OnExit");
    ASSERT_TRUE(cleanRun(r, logs)) << option;
    if (performanceLog.empty()) performanceLog = agentLog(logs.path);
  }
  const std::vector<std::string> names = namesIn(snaps.path);
  ASSERT_EQ(names.size(), 2u) << joined(names);
  const bool firstIsMemory = names[0].find("-memory") != std::string::npos;
  const std::string memoryName = firstIsMemory ? names[0] : names[1];
  const std::string performanceName = firstIsMemory ? names[1] : names[0];
  const auto endsWith = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_EQ(performanceName.rfind("OnExit-", 0), 0u) << performanceName;
  EXPECT_TRUE(endsWith(performanceName, ".snapshot")) << performanceName;
  EXPECT_TRUE(endsWith(memoryName, "-memory.snapshot")) << memoryName;
  expectPerformanceSnapshot(decodeFile(snaps / performanceName), "33280");
  const Snapshot memory = decodeFile(snaps / memoryName);
  EXPECT_TRUE(memory.problems.empty()) << joined(memory.problems);
  EXPECT_FALSE(memory.instances.empty());
  EXPECT_TRUE(contains(performanceLog, "Snapshot on exit written: " + snaps / performanceName)) << performanceLog;

  TempDir plain;
  RunResult r = scenes(plain, {"capture", "0"}, "onexit=snapshot");
  ASSERT_TRUE(cleanRun(r, plain));
  EXPECT_FALSE(contains(agentLog(plain.path), "Snapshot on exit"));
}

// Four JVMs that want the same snapshot name exit at the same moment into
// one directory: each takes a name of its own, says so, and every file
// decodes; no reservation is left behind.
TEST(SnapshotJvm, SnapshotOnExitOfFourJvmsAtOnce) {
  TempDir snaps;
  TempDir logs[4];
  const std::string options = "onexit=memory,dir=" + snaps.path + ",sessionname=Four,snapshot_name_format={sessionname}";
  std::unique_ptr<Child> jvms[4];
  for (int i = 0; i < 4; i++) {
    jvms[i] = startScenes(logs[i], {"waitexit", logs[0] / "go"}, options);
    ASSERT_TRUE(jvms[i]->waitForOutput("ready ", 60)) << jvms[i]->wait(5).err;
  }
  writeText(logs[0] / "go", "");
  std::vector<std::string> announced;
  for (int i = 0; i < 4; i++) {
    RunResult r = jvms[i]->wait(300);
    ASSERT_TRUE(cleanRun(r, logs[i]));
    const std::string log = agentLog(logs[i].path);
    const std::string marker = "Snapshot on exit written: " + snaps.path + "/";
    const size_t at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    announced.push_back(log.substr(at + marker.size(), log.find('\n', at) - at - marker.size()));
  }
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, (std::vector<std::string>{"Four-memory-2.snapshot", "Four-memory-3.snapshot",
                                                 "Four-memory-4.snapshot", "Four-memory.snapshot"}));
  EXPECT_EQ(namesIn(snaps.path), announced) << "the four snapshots and nothing else";
  for (const std::string& name : announced) {
    const Snapshot s = decodeFile(snaps / name);
    EXPECT_EQ(joined(allInvariantProblems(s)), "") << name;
    EXPECT_FALSE(s.instances.empty()) << name;
  }
}
