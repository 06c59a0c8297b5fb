package com.zorvane.testprogs;

import java.io.File;

/**
 * A program to attach to: prints "ready <pid>" and runs until the file named
 * by its first argument exists (or ten minutes pass); once that name with
 * ".accept" added exists, the agent's runtime no longer refuses to start. In
 * rounds it starts a short thread that throws and catches an exception, so
 * that an attached agent sees events, and prints "round N" after each. The property "zorvane.test.sleepers" names a count of threads
 * that are started first and live through an attach; "zorvane.test.threadStorm"
 * starts threads without pause.
 */
public final class Waiter {
    public static void main(String[] args) throws Exception {
        File stop = new File(args.length > 0 ? args[0] : "stop");
        // Threads that live through an attach (the property's count of them).
        int sleepers = Integer.getInteger("zorvane.test.sleepers", 0);
        for (int i = 0; i < sleepers; i++) {
            Thread sleeper = new Thread(() -> {
                try {
                    Thread.sleep(120000);
                } catch (InterruptedException e) {
                    // ends the thread
                }
            }, "sleeper-" + i);
            sleeper.setDaemon(true);
            sleeper.start();
        }
        // "zorvane.test.threadStorm": threads start and end without pause, so
        // that an attach meets thread events at every step.
        if (Boolean.getBoolean("zorvane.test.threadStorm")) {
            Thread storm = new Thread(() -> {
                while (true) {
                    Thread t = new Thread(() -> { }, "storm");
                    t.start();
                    try {
                        t.join();
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }, "storm-starter");
            storm.setDaemon(true);
            storm.start();
        }
        System.out.println("ready " + ProcessHandle.current().pid());
        System.out.flush();
        long end = System.currentTimeMillis() + 600000;
        int round = 0;
        File accept = new File(stop.getPath() + ".accept");
        while (!stop.exists() && System.currentTimeMillis() < end) {
            // The stop file's name + ".accept": the agent runtime may start now.
            if (accept.exists() && System.getProperty("zorvane.runtime.refuseInit") != null) {
                System.clearProperty("zorvane.runtime.refuseInit");
                System.out.println("accepting");
                System.out.flush();
            }
            Thread t = new Thread(() -> {
                try {
                    throw new IllegalStateException("round");
                } catch (IllegalStateException e) {
                    // expected
                }
            }, "waiter-" + (round++));
            t.start();
            t.join();
            System.out.println("round " + round);
            System.out.flush();
            Thread.sleep(50);
        }
        report();
        System.out.println("done");
    }

    // What an attached agent left: its mode words through the Callback
    // natives (when the runtime class is there at all).
    static void report() {
        try {
            Class<?> callback = Class.forName("com.zorvane.runtime.Callback");
            Object capabilities = callback.getMethod("getCapabilities").invoke(null);
            Object status = callback.getMethod("getStatus").invoke(null);
            System.out.println("capabilities=0x" + Long.toHexString((Long) capabilities));
            System.out.println("status=0x" + Long.toHexString((Long) status));
        } catch (ClassNotFoundException e) {
            System.out.println("status call: no runtime class");
        } catch (java.lang.reflect.InvocationTargetException e) {
            System.out.println("status call: " + e.getCause().getClass().getName());
        } catch (ReflectiveOperationException e) {
            System.out.println("status call: " + e);
        }
    }
}
