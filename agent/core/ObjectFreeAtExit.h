#pragma once

// The object-free events and the JVM's exit.
//
// The JVM hands the tags of freed objects back in batches, one per
// collection, on its service thread; at its exit, before VMDeath, the exiting
// thread flushes the batch of every environment itself. When a batch is on
// its way at that moment, the exiting thread waits for it in a state that
// holds off every safepoint, while the posting thread, back from the last
// callback of its batch, stops for a safepoint that someone has asked for (a
// collection, the CPU sampler every period): neither ever goes on, and the
// JVM never exits. Switching the events off waits the same way. So the
// agent switches them off itself, from a shutdown hook that the JVM runs
// before its own flush, when no batch is on its way: new tags are refused
// first, then the callbacks must have been quiet for a while and no batch be
// in the making (the table of each environment is free).

#include <jni.h>
#include <jvmti.h>

#include <atomic>

#include "foundation/Types.h"

// The object-free callbacks of one environment: calls counts entries and
// exits (odd while one runs), lastExitNs the agent clock at the latest exit.
struct ObjectFreeActivity {
    std::atomic<u64> calls{0};
    std::atomic<i64> lastExitNs{0};
};

extern ObjectFreeActivity mainObjectFrees;
extern ObjectFreeActivity classLoadingObjectFrees;
extern ObjectFreeActivity objectMapObjectFrees;

// Marks one callback of an environment for its whole scope.
class ObjectFreeCall {
  public:
    explicit ObjectFreeCall(ObjectFreeActivity& activity);
    ~ObjectFreeCall();
    ObjectFreeCall(const ObjectFreeCall&) = delete;
    ObjectFreeCall& operator=(const ObjectFreeCall&) = delete;

  private:
    ObjectFreeActivity& activity;
};

// agentInit: registers the shutdown hook (an empty thread whose start the
// ThreadStart handler recognises).
void registerExitHook(JNIEnv* jni);

// ThreadStart: when thread is the shutdown hook, the JVM is exiting:
// switchOffObjectFreeForExit.
void onThreadStartForExit(JNIEnv* jni, jthread thread);

// Refuses new tags, waits (up to a bound) until no object-free batch is on
// its way in any of the three environments that have the events, and
// switches the events off in them.
void switchOffObjectFreeForExit();
