package com.zorvane.testprogs;

import java.io.File;

/**
 * A program to attach to: prints "ready <pid>" and runs until the file named
 * by its first argument exists (or two minutes pass). Throws and catches an
 * exception now and then and starts short threads, so that an attached agent
 * sees events.
 */
public final class Waiter {
    public static void main(String[] args) throws Exception {
        File stop = new File(args.length > 0 ? args[0] : "stop");
        System.out.println("ready " + ProcessHandle.current().pid());
        System.out.flush();
        long end = System.currentTimeMillis() + 120000;
        int round = 0;
        while (!stop.exists() && System.currentTimeMillis() < end) {
            Thread t = new Thread(() -> {
                try {
                    throw new IllegalStateException("round");
                } catch (IllegalStateException e) {
                    // expected
                }
            }, "waiter-" + (round++));
            t.start();
            t.join();
            Thread.sleep(50);
        }
        System.out.println("done");
    }
}
