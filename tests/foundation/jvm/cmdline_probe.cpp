// A JNI library over the platform layer, loaded by CmdLineProbe.java.
#include <jni.h>

#include "foundation/WinProcess.h"
#include "foundation/WinSystem.h"

// Joins the arguments with newlines into one string for Java. NewStringUTF copies the text, so
// `joined` may end with the call.
extern "C" JNIEXPORT jstring JNICALL Java_CmdLineProbe_ownCommandLine(JNIEnv* env, jclass) {
  ZVector<ZString> args;
  getOwnCommandLine(args);
  ZString joined;
  for (i32 i = 0; i < args.size; i++) {
    if (i > 0) {
      joined.append('\n');
    }
    joined.append(args.get(i));
  }
  return env->NewStringUTF(joined.text);
}

// The temporary path lives until NewStringUTF has copied it.
extern "C" JNIEXPORT jstring JNICALL Java_CmdLineProbe_libraryPath(JNIEnv* env, jclass) {
  return env->NewStringUTF(getAgentLibraryPath().text);
}
