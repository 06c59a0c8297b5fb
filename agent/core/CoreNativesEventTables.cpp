// Event tables, their rows and the message channel.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"

using namespace corenatives;

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearEventTables(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 9, [&] { notAvailableYet(env, "clearEventTables"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_closeEventTableRow(JNIEnv* env, jclass, jint arg0, jint arg1, jboolean arg2, jstring arg3) {
    guarded(env, 12, [&] { notAvailableYet(env, "closeEventTableRow"); });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_createEventTable(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    return guarded<jint>(env, 14, 0, [&]() -> jint { notAvailableYet(env, "createEventTable"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_createEventTableRow(JNIEnv* env, jclass, jint arg0) {
    return guarded<jint>(env, 15, 0, [&]() -> jint { notAvailableYet(env, "createEventTableRow"); return 0; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_deleteEventTableRow(JNIEnv* env, jclass, jint arg0, jint arg1) {
    guarded(env, 18, [&] { notAvailableYet(env, "deleteEventTableRow"); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getEventTableDescription(JNIEnv* env, jclass, jint arg0) {
    return boundaryReportingOome<jstring>(env, 1226, nullptr, [&]() -> jstring { notAvailableYet(env, "getEventTableDescription"); return nullptr; });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getTopEventTableNames(JNIEnv* env, jclass) {
    return guarded<jstring>(env, 51, nullptr, [&]() -> jstring { notAvailableYet(env, "getTopEventTableNames"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_message(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    guarded(env, 56, [&] { notAvailableYet(env, "message"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToLogFile(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 57, [&] { notAvailableYet(env, "messageToLogFile"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToStderr(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 58, [&] { notAvailableYet(env, "messageToStderr"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToStdout(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 59, [&] { notAvailableYet(env, "messageToStdout"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToTable(JNIEnv* env, jclass, jstring arg0, jstring arg1, jstring arg2) {
    guarded(env, 60, [&] { notAvailableYet(env, "messageToTable"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableInt32Column(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jint arg3) {
    guarded(env, 70, [&] { notAvailableYet(env, "setEventTableInt32Column"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableLongColumn(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jlong arg3) {
    guarded(env, 71, [&] { notAvailableYet(env, "setEventTableLongColumn"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableStringColumn(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jstring arg3) {
    guarded(env, 72, [&] { notAvailableYet(env, "setEventTableStringColumn"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setMinimumRecordedLastingEventTime(JNIEnv* env, jclass, jint arg0, jint arg1) {
    boundaryReportingOome(env, 1262, [&] { notAvailableYet(env, "setMinimumRecordedLastingEventTime"); });
}

}  // extern "C"
