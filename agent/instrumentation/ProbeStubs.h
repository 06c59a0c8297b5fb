#pragma once

class ClassFile;
class MethodInfo;
class ProbeDescriptor;

// The stub bodies of an inactive probe class's static callbacks
// (stubProbeCallbacks, declared with the transformer's passes): onEnter
// returns a fixed stub value, onReturn passes the method's value through,
// the exception callbacks rethrow what the probe would have swallowed.
void stubOnEnter(ClassFile& classFile, MethodInfo* method);
void stubOnReturn(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor);
void stubOnUncaughtException(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor);
void stubOnExit(ClassFile& classFile, MethodInfo* method, ProbeDescriptor& descriptor);
