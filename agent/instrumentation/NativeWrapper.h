#pragma once

class ClassFile;
class MethodInfo;

// Native method wrapping (wrapNativeMethods is a pass of the class
// transformer, InstrumentationPasses.h). The wrapper keeps the native's
// name, access and descriptor and calls the native "$$ZOR$$" + name; the
// native method of that name is appended to the class, or reused.

// method must be native and have no code: fatal otherwise.
void createNativeWrapper(ClassFile& classFile, MethodInfo* method);
// Debug lines (feature "bci"): "-n <name>[ <reason>]", and "-n" once for a
// class whose natives are all left alone.
void logSkippedNative(MethodInfo& method, const char* reason);
void logSkippedNativeClass(ClassFile& classFile);
