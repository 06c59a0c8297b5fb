/*
 * Turns C++ exceptions into Java ones: the reject functions throw BadToolArgument, and
 * raiseForCaughtException, run inside a catch handler, leaves a matching Java exception pending.
 */
#include "toolnatives/ToolNativeBoundary.h"

#include "foundation/AgentLog.h"
#include "foundation/JniUtils.h"

void rejectArgument(const ZString& message) { throw BadToolArgument{message}; }

void rejectOutside(const char* native, const char* what, i64 value, i64 n) {
  ZString message(native);
  message.append(": ");
  message.append(what);
  message.append(" ");
  message.append(static_cast<long long>(value));
  message.append(" outside 0..");
  // The bound n is exclusive: n = 5 gives "outside 0..4".
  message.append(static_cast<long long>(n - 1));
  rejectArgument(message);
}

void raiseForCaughtException(JNIEnv* env, const char* file, i32 line) noexcept {
  try {
    try {
      // Rethrows the exception being handled to sort it by type; with none active this would end
      // in std::terminate.
      throw;
    } catch (const BadToolArgument& bad) {
      logMessage(ZString("error: ") + bad.message);
      // A Java exception that is already pending is kept, not replaced.
      if (!env->ExceptionCheck()) throwJavaException(env, "java/lang/IllegalArgumentException", bad.message);
    } catch (const std::bad_alloc&) {
      reportCaughtException(file, line);
      if (!env->ExceptionCheck()) throwDbOome(env);
    } catch (...) {
      reportCaughtException(file, line);
      if (!env->ExceptionCheck()) throwNativeAssertion(env);
    }
  } catch (...) {
    // Reporting itself failed (no memory for the texts): the Java side
    // still learns that the call failed, through plain JNI.
    if (!env->ExceptionCheck()) {
      jclass type = env->FindClass("java/lang/RuntimeException");
      // When FindClass returns null it has left its own Java exception pending, so the call still
      // fails there.
      if (type != nullptr) env->ThrowNew(type, "db::oome");
    }
  }
}
