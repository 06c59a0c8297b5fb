#pragma once

#include <jni.h>

// The bytes of a new method-listener probe class made from the class
// template com/zorvane/probes/triggers/MethodListenerProbe: each macro of
// the pairs (macro, value, macro, value, ...) is replaced in every Utf8
// constant, the macro methods no pair renamed are removed. Raises
// RuntimeException and returns null for a null array or a template that
// does not parse. The body of Callback.patchTemplateClass.
jbyteArray instantiateTemplateClass(JNIEnv* env, jobjectArray macroAndValuePairs);
