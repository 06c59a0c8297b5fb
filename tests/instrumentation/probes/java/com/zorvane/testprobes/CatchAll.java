package com.zorvane.testprobes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.MethodTimeMs;
import com.zorvane.probes.Params;
import com.zorvane.probes.ReturnValue;
import com.zorvane.probes.This;
import com.zorvane.probes.ThrownException;
import java.util.concurrent.atomic.AtomicLong;

/** Every method of two libraries and of our test programs; counts calls and prints the count at exit. */
@MethodPattern({"org.apache.commons.lang3.*:*(*)", "com.google.common.*:*(*)", "com.zorvane.testprogs.*:*(*)"})
public class CatchAll {
    static final AtomicLong entries = new AtomicLong();
    static final AtomicLong exits = new AtomicLong();
    static final AtomicLong thrown = new AtomicLong();

    static {
        Runtime.getRuntime().addShutdownHook(new Thread() {
            @Override
            public void run() {
                System.out.println("catch-all: entries=" + entries.get() + " exits=" + exits.get() + " thrown="
                        + thrown.get());
            }
        });
    }

    public static void onEnter(@This Object self, @Params Object[] params) {
        entries.incrementAndGet();
    }

    public static void onExit(@This Object self, @Params Object[] params, @ReturnValue Object value,
                              @ThrownException Throwable t, @MethodTimeMs long ms) {
        exits.incrementAndGet();
        if (t != null) {
            thrown.incrementAndGet();
        }
    }
}
