#pragma once

// The JNI functions that create objects (DefineClass, AllocObject, the
// NewObject family, NewString, NewStringUTF and the eight array makers)
// are replaced by hooks that call the JVM's own function and report the new
// object to recordAllocation. Installed once, at VMStart, when allocation
// instrumentation is allowed, and kept for the life of the process;
// recordAllocation decides by the running mode whether to record.
void redirectJniFunctions();
