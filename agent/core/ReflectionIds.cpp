#include "core/ReflectionIds.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/JniUtils.h"
#include "foundation/ZString.h"

namespace reflection {
namespace {

// A member behind an id. Instance field ids are offsets, which fields of
// unrelated classes share, so one id may stand for several members: they are
// chained, the newest first. Never changed once published, never freed.
struct Member {
    jweak declaringClass;
    // A field: its type when it is a reference; a method: the type of its
    // first parameter when that is a reference; else null.
    jweak valueClass;
    bool isStatic;
    char type;  // a field's type or a method's return type: its first byte
    i32 parameterCount;
    bool firstParameterIsReference;
    ZString name;  // methods: name and descriptor
    const Member* next;
};

// The ids of one kind. A thread remembers the ids it used last: while no id
// was added since (the version is the same), what it remembers is still
// what the table holds, and the lookup takes no lock.
class Registry {
  public:
    const Member* find(jlong id) {
        const u64 current = version.load(std::memory_order_acquire);
        Remembered& r = remembered[static_cast<u64>(id) % kRemembered];
        if (r.registry == this && r.id == id && r.version == current) return r.head;
        const Member* head = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = members.find(id);
            if (it != members.end()) head = it->second;
        }
        r = Remembered{this, id, current, head};
        return head;
    }
    void prepend(jlong id, Member* member) {
        std::lock_guard<std::mutex> hold(lock);
        const Member*& head = members[id];
        member->next = head;
        head = member;
        version.fetch_add(1, std::memory_order_release);
    }

  private:
    struct Remembered {
        const Registry* registry;
        jlong id;
        u64 version;
        const Member* head;
    };
    static constexpr u64 kRemembered = 8;
    static thread_local Remembered remembered[kRemembered];

    std::mutex lock;
    std::unordered_map<jlong, const Member*> members;
    std::atomic<u64> version{0};
};

thread_local Registry::Remembered Registry::remembered[Registry::kRemembered];

Registry& fieldIds = *new Registry();
Registry& methodIds = *new Registry();

// A local reference deleted on every way out.
struct Local {
    JNIEnv* env;
    jobject ref;
    Local(JNIEnv* env, jobject ref) : env(env), ref(ref) {}
    ~Local() {
        if (ref != nullptr) env->DeleteLocalRef(ref);
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    void reset(jobject other) {
        if (ref != nullptr) env->DeleteLocalRef(ref);
        ref = other;
    }
    jclass cls() const { return static_cast<jclass>(ref); }
};

// The methods of java.lang and java.lang.reflect that tell what a member is.
struct JavaReflection {
    jmethodID isPrimitive;        // Class.isPrimitive()
    jmethodID className;          // Class.getName()
    jmethodID declaringClass;     // Member.getDeclaringClass()
    jmethodID fieldType;          // Field.getType()
    jmethodID parameterTypes;     // Executable.getParameterTypes()
};

constexpr const char* kUnit = "ReflectionIds";
constexpr i32 kLineJavaReflection = 1;

jmethodID methodOfClass(JNIEnv* env, const char* className, const char* name, const char* descriptor) {
    Local c(env, findClass(env, className));
    jmethodID id = env->GetMethodID(c.cls(), name, descriptor);
    assertJni(env, kUnit, kLineJavaReflection);
    return id;
}

const JavaReflection& javaReflection(JNIEnv* env) {
    // The classes are the boot loader's: their ids stay valid for good.
    static const JavaReflection methods{
        methodOfClass(env, "java/lang/Class", "isPrimitive", "()Z"),
        methodOfClass(env, "java/lang/Class", "getName", "()Ljava/lang/String;"),
        methodOfClass(env, "java/lang/reflect/Member", "getDeclaringClass", "()Ljava/lang/Class;"),
        methodOfClass(env, "java/lang/reflect/Field", "getType", "()Ljava/lang/Class;"),
        methodOfClass(env, "java/lang/reflect/Executable", "getParameterTypes", "()[Ljava/lang/Class;"),
    };
    return methods;
}

// The Java name of a class ("?" when it cannot be had); leaves no exception.
ZString nameOf(JNIEnv* env, jclass c) {
    if (c == nullptr) return ZString("?");
    Local name(env, env->CallObjectMethod(c, javaReflection(env).className));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return ZString("?");
    }
    return jstringToUtf(env, static_cast<jstring>(name.ref));
}

ZString classNameOfObject(JNIEnv* env, jobject o) {
    Local c(env, env->GetObjectClass(o));
    return nameOf(env, c.cls());
}

bool isReference(char type) { return type == 'L' || type == '['; }

// The byte after the ')' of a method descriptor: the return type.
char returnTypeOf(const char* descriptor) {
    const char* close = std::strrchr(descriptor, ')');
    return close != nullptr ? close[1] : 0;
}

template <class T>
jlong idOf(T id) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(id));
}

// JNI would take a primitive class for a class with members and crash; it is
// refused as a class without the member.
bool refusePrimitive(JNIEnv* env, jclass c, const char* error, const ZString& member) {
    const jboolean primitive = env->CallBooleanMethod(c, javaReflection(env).isPrimitive);
    if (env->ExceptionCheck()) return true;
    if (primitive != JNI_TRUE) return false;
    throwJavaException(env, error, member + " (" + nameOf(env, c) + " is a primitive class)");
    return true;
}

// Keeps a member behind id unless the same one is kept already (repeated
// lookups cost nothing further). Two threads that look the same member up
// at once may both keep it, which is harmless.
void keep(JNIEnv* env, Registry& registry, jlong id, Member fresh, jclass declaring, jclass valueClass) {
    for (const Member* m = registry.find(id); m != nullptr; m = m->next) {
        if (m->isStatic == fresh.isStatic && m->name.equals(fresh.name.text) &&
            env->IsSameObject(m->declaringClass, declaring) == JNI_TRUE) {
            return;
        }
    }
    auto* member = new Member(fresh);
    member->declaringClass = static_cast<jweak>(env->NewWeakGlobalRef(declaring));
    member->valueClass = valueClass != nullptr ? static_cast<jweak>(env->NewWeakGlobalRef(valueClass)) : nullptr;
    registry.prepend(id, member);
}

// Why using m through c and o does not hold ("" when it does); the
// declaring class is checked first, so that the remaining reasons are told
// of the member the caller meant.
ZString misfitOfOwner(JNIEnv* env, const Member& m, const char* kind, jclass c, jobject o) {
    Local declaring(env, env->NewLocalRef(m.declaringClass));
    if (declaring.ref == nullptr) return ZString("the class of ") + kind + " " + m.name + " was unloaded";
    if (o != nullptr) {
        if (m.isStatic) return ZString("static ") + kind + " " + m.name + " takes a null object";
        if (env->IsInstanceOf(o, declaring.cls()) != JNI_TRUE) {
            return m.name + " is a " + kind + " of " + nameOf(env, declaring.cls()) + ", not of " +
                   classNameOfObject(env, o);
        }
    } else {
        if (!m.isStatic) return ZString("instance ") + kind + " " + m.name + " needs an object";
        if (env->IsAssignableFrom(c, declaring.cls()) != JNI_TRUE) {
            return m.name + " is a " + kind + " of " + nameOf(env, declaring.cls()) + ", not of " + nameOf(env, c);
        }
    }
    return ZString();
}

// "" when value may be passed where valueClass is wanted.
ZString misfitOfValue(JNIEnv* env, const Member& m, jobject value, const ZString& where) {
    if (value == nullptr) return ZString();
    Local type(env, env->NewLocalRef(m.valueClass));
    if (type.ref == nullptr) return ZString("the type of ") + where + " was unloaded";
    if (env->IsInstanceOf(value, type.cls()) == JNI_TRUE) return ZString();
    return ZString("a ") + classNameOfObject(env, value) + " does not fit " + where + " of type " +
           nameOf(env, type.cls());
}

ZString misfitOfField(JNIEnv* env, const Member& m, jclass c, jobject o, FieldUse use, jobject value) {
    ZString owner = misfitOfOwner(env, m, "field", c, o);
    if (owner.length > 0) return owner;
    const char* wanted = nullptr;
    if (use == FieldUse::ReadInt && m.type != 'I') wanted = " is not an int field";
    if (use == FieldUse::ReadLong && m.type != 'J') wanted = " is not a long field";
    if ((use == FieldUse::ReadObject || use == FieldUse::StoreObject) && !isReference(m.type)) {
        wanted = " is not an object field";
    }
    if (wanted != nullptr) return ZString("field ") + m.name + wanted;
    if (use == FieldUse::StoreObject) return misfitOfValue(env, m, value, ZString("field ") + m.name);
    return ZString();
}

ZString misfitOfMethod(JNIEnv* env, const Member& m, jclass c, jobject o, i32 argumentCount, jobject argument) {
    ZString owner = misfitOfOwner(env, m, "method", c, o);
    if (owner.length > 0) return owner;
    if (!isReference(m.type)) return ZString("method ") + m.name + " returns no object";
    if (m.parameterCount != argumentCount) {
        ZString text = ZString("method ") + m.name + " takes ";
        text.append(static_cast<int>(m.parameterCount));
        text.append(m.parameterCount == 1 ? " argument, not " : " arguments, not ");
        text.append(static_cast<int>(argumentCount));
        return text;
    }
    if (argumentCount == 1) {
        if (!m.firstParameterIsReference) return ZString("the parameter of method ") + m.name + " takes no object";
        return misfitOfValue(env, m, argument, ZString("the parameter of method ") + m.name);
    }
    return ZString();
}

// Runs misfit over the members behind id: the first one that fits lets the
// use go on; when none does, the reason of the newest is thrown.
template <class Misfit>
bool fitsSomeMember(JNIEnv* env, Registry& registry, jlong id, const char* idKind, const char* handedOutBy,
                    Misfit misfit) {
    const Member* first = registry.find(id);
    if (first == nullptr) {
        ZString text = ZString("unknown ") + idKind + " id ";
        text.append(static_cast<long long>(id));
        throwJavaException(env, "java/lang/IllegalArgumentException", text + ": not handed out by " + handedOutBy);
        return false;
    }
    // The checks leave no exception pending (the class names of the reasons
    // clear theirs).
    ZString reason;
    for (const Member* m = first; m != nullptr; m = m->next) {
        ZString why = misfit(*m);
        if (why.length == 0) return true;
        if (reason.length == 0) reason = why;
    }
    throwJavaException(env, "java/lang/IllegalArgumentException", reason);
    return false;
}

}  // namespace

namespace {
// The first steps of a lookup: the class must not be primitive, JNI must
// find the member (find), and its reflected form (reflect) must tell the
// declaring class. The id, or 0 with the exception pending.
template <class Find, class Reflect>
jlong findMember(JNIEnv* env, jclass c, const char* error, const ZString& member, Find find, Reflect reflect,
                 Local& reflected, Local& declaring) {
    if (refusePrimitive(env, c, error, member)) return 0;
    const auto id = find();
    if (id == nullptr) return 0;
    reflected.reset(reflect(id));
    if (reflected.ref == nullptr) return 0;
    declaring.reset(env->CallObjectMethod(reflected.ref, javaReflection(env).declaringClass));
    if (env->ExceptionCheck()) return 0;
    return idOf(id);
}
}  // namespace

jlong lookUpField(JNIEnv* env, jclass c, const char* name, const char* signature, bool isStatic) {
    Local field(env, nullptr);
    Local declaring(env, nullptr);
    const jlong id = findMember(
        env, c, "java/lang/NoSuchFieldError", ZString(name),
        [&] { return isStatic ? env->GetStaticFieldID(c, name, signature) : env->GetFieldID(c, name, signature); },
        [&](jfieldID f) { return env->ToReflectedField(c, f, isStatic ? JNI_TRUE : JNI_FALSE); }, field, declaring);
    if (id == 0) return 0;
    Local type(env, isReference(signature[0]) ? env->CallObjectMethod(field.ref, javaReflection(env).fieldType)
                                              : nullptr);
    if (env->ExceptionCheck()) return 0;
    Member member{nullptr, nullptr, isStatic, signature[0], 0, false, ZString(name), nullptr};
    keep(env, fieldIds, id, member, declaring.cls(), type.cls());
    return id;
}

jlong lookUpMethod(JNIEnv* env, jclass c, const char* name, const char* signature, bool isStatic) {
    const ZString described = ZString(name) + signature;
    Local method(env, nullptr);
    Local declaring(env, nullptr);
    const jlong id = findMember(
        env, c, "java/lang/NoSuchMethodError", described,
        [&] { return isStatic ? env->GetStaticMethodID(c, name, signature) : env->GetMethodID(c, name, signature); },
        [&](jmethodID m) { return env->ToReflectedMethod(c, m, isStatic ? JNI_TRUE : JNI_FALSE); }, method,
        declaring);
    if (id == 0) return 0;
    const JavaReflection& java = javaReflection(env);
    Local parameters(env, env->CallObjectMethod(method.ref, java.parameterTypes));
    if (env->ExceptionCheck() || parameters.ref == nullptr) return 0;
    const jsize count = env->GetArrayLength(static_cast<jobjectArray>(parameters.ref));
    Local first(env, count > 0 ? env->GetObjectArrayElement(static_cast<jobjectArray>(parameters.ref), 0) : nullptr);
    bool firstIsReference = false;
    if (first.ref != nullptr) {
        firstIsReference = env->CallBooleanMethod(first.ref, java.isPrimitive) != JNI_TRUE;
    }
    if (env->ExceptionCheck()) return 0;
    Member member{nullptr, nullptr, isStatic, returnTypeOf(signature), count, firstIsReference, described, nullptr};
    keep(env, methodIds, id, member, declaring.cls(), firstIsReference ? first.cls() : nullptr);
    return id;
}

bool checkFieldUse(JNIEnv* env, jclass c, jobject o, jlong field, FieldUse use, jobject value) {
    return fitsSomeMember(env, fieldIds, field, "field", "getFieldId",
                          [&](const Member& m) { return misfitOfField(env, m, c, o, use, value); });
}

bool checkMethodCall(JNIEnv* env, jclass c, jobject o, jlong method, i32 argumentCount, jobject argument) {
    return fitsSomeMember(env, methodIds, method, "method", "getMethodID",
                          [&](const Member& m) { return misfitOfMethod(env, m, c, o, argumentCount, argument); });
}

}  // namespace reflection
