/*
 * Turns a probe class template into a finished class file: the macro pairs are copied out of the
 * Java array, the template bytes are fetched and parsed, the constants rewritten and the result
 * serialized into a new Java array. The constants must be replaced before the macro methods are
 * removed, because the removal goes by the names the replacement leaves behind.
 */
#include "instrumentation/MethodListenerTemplate.h"

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/JniUtils.h"
#include "resources/RuntimeResources.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

const char* const kUnit = "MethodListenerTemplate";
constexpr i32 kLineEmptyTemplate = 57;

void templateBytes(ZVector<u8>* bytes) {
    const ZString agentCp = ourOptions.getInternalString("_agent_cp");
    // With no path set, the bytes built into the agent serve as the template.
    if (agentCp.length == 0) {
        *bytes = ZVector<u8>(builtinMethodListenerProbeBytes, builtinMethodListenerProbeSize);
        return;
    }
    readRegularFile(agentCp + "/com/zorvane/probes/triggers/MethodListenerProbe.class",
                    ReadRules{"class file", kClassFileLimit}, bytes);
    if (bytes->size == 0) assertionFailed("assertion failed", kUnit, kLineEmptyTemplate);
}

}  // namespace

jbyteArray instantiateTemplateClass(JNIEnv* env, jobjectArray macroAndValuePairs) {
    if (macroAndValuePairs == nullptr) {
        throwRuntimeException(env, "macroAndValuePairs is null");
        return nullptr;
    }
    ZVector<ZString> macros;
    ZVector<ZString> values;
    const jsize n = env->GetArrayLength(macroAndValuePairs);
    // An unpaired last element is ignored: with n = 5 the pairs (0, 1) and (2, 3) are taken and
    // element 4 is not.
    for (jsize i = 0; i + 1 < n; i += 2) {
        auto macro = static_cast<jstring>(env->GetObjectArrayElement(macroAndValuePairs, i));
        auto value = static_cast<jstring>(env->GetObjectArrayElement(macroAndValuePairs, i + 1));
        macros.add(jstringToUtf(env, macro));
        values.add(jstringToUtf(env, value));
        // Released per pair, so that a long array does not pile up local references until the
        // native call returns.
        if (macro != nullptr) env->DeleteLocalRef(macro);
        if (value != nullptr) env->DeleteLocalRef(value);
    }
    ZVector<u8> bytes;
    templateBytes(&bytes);
    DataInput in(&bytes);
    ClassFile classFile(in);
    if (classFile.isInvalid()) {
        throwRuntimeException(env, "method listener template is invalid");
        return nullptr;
    }
    classFile.replaceInUtf8Constants(macros, values);
    classFile.removeMacroMethods();
    ZVector<u8> out(4096);
    DataOutput writer(&out);
    classFile.write(writer);
    return vectorToJbyteArray(env, &out);
}
