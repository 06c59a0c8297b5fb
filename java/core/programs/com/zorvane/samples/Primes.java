package com.zorvane.samples;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

/** A small program to run under the agent: counts primes on a few threads. */
public final class Primes {
    public static void main(String[] args) throws InterruptedException {
        int limit = args.length > 0 ? Integer.parseInt(args[0]) : 2000000;
        int threads = 4;
        AtomicLong total = new AtomicLong();
        List<Thread> workers = new ArrayList<Thread>();
        for (int t = 0; t < threads; t++) {
            final int first = t;
            Thread w = new Thread(() -> {
                long count = 0;
                for (int n = 2 + first; n < limit; n += threads) {
                    if (isPrime(n)) {
                        count++;
                    }
                }
                total.addAndGet(count);
            }, "primes-" + t);
            workers.add(w);
            w.start();
        }
        for (Thread w : workers) {
            w.join();
        }
        System.out.println("primes below " + limit + ": " + total.get());
    }

    static boolean isPrime(int n) {
        if (n < 4) {
            return n > 1;
        }
        if (n % 2 == 0) {
            return false;
        }
        for (int d = 3; (long) d * d <= n; d += 2) {
            if (n % d == 0) {
                return false;
            }
        }
        return true;
    }
}
