package com.zorvane.testprogs;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.lang.invoke.MethodHandles;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.IntUnaryOperator;

/**
 * Every recording mode switched at random, every few milliseconds, by a few
 * threads at once, while worker threads end and are replaced, classes are
 * defined by throwaway class loaders and as hidden classes, and the tables,
 * performance snapshots and memory snapshots are written in between. The
 * workers call, allocate (objects that the compiler keeps in registers too,
 * which a heap walk must then make real), throw, contend for monitors and
 * wait on them. Each switcher reads the tables over a stream of its own; at
 * the end every mode is stopped, every stream is read once more and its
 * tables are checked. Prints "key=value" facts, "done" last.
 *
 *   RecordingStorm SECONDS WORKERS SWITCHERS DIR [SEED]
 *
 * DIR receives the snapshot files (each deleted once written). Needs
 * --add-opens java.base/sun.nio.ch=ALL-UNNAMED for the table streams; the
 * scalar-replaced objects need pause() kept out of line
 * (-XX:CompileCommand=dontinline,com/zorvane/testprogs/RecordingStorm.pause).
 */
public final class RecordingStorm {
    private RecordingStorm() {
    }

    static final AtomicBoolean stop = new AtomicBoolean();
    static final AtomicLong workersStarted = new AtomicLong();
    static final AtomicLong loadersDefined = new AtomicLong();
    static final AtomicLong hiddenDefined = new AtomicLong();
    static final AtomicLong work = new AtomicLong();
    static final Object[] LOCKS = new Object[6];
    static volatile Object sink;
    static byte[] churnedBytes;

    /** Facts counted by the switchers, by name. */
    static final ConcurrentHashMap<String, AtomicLong> counts = new ConcurrentHashMap<>();
    /** Texts that are faults (unexpected results, exceptions, problems of the stream). */
    static final List<String> faults = new ArrayList<>();

    static void count(String name) {
        count(name, 1);
    }

    static void count(String name, long n) {
        counts.computeIfAbsent(name, k -> new AtomicLong()).addAndGet(n);
    }

    static void fault(String text) {
        synchronized (faults) {
            if (faults.size() < 50) {
                faults.add(text);
            }
            count("faults");
        }
    }

    // ---- the workers ----

    static final class Box {
        final int a;
        final int b;

        Box(int a, int b) {
            this.a = a;
            this.b = b;
        }
    }

    static final class StormException extends RuntimeException {
        StormException(int i) {
            super("storm " + i, null, false, false);
        }
    }

    /** Kept out of line: the Box of the caller stays live across this call, in registers. */
    static int pause(int i) {
        int x = i;
        for (int k = 0; k < 40; k++) {
            x = x * 1103515245 + 12345;
        }
        return x & 7;
    }

    static long scalarWork(int n) {
        long s = 0;
        for (int i = 0; i < n; i++) {
            Box box = new Box(i, n - i);
            s += pause(i);
            s += box.a * 31L + box.b;
        }
        return s;
    }

    static int deeper(int depth, int i) {
        if (depth == 0) {
            if ((i & 7) == 0) {
                sink = new int[(i & 31) + 1];
            }
            if ((i & 255) == 0) {
                sink = new byte[5000];
            }
            return i % 13;
        }
        return deeper(depth - 1, i) + 1;
    }

    static void contend(Random random, int i) {
        Object lock = LOCKS[random.nextInt(LOCKS.length)];
        synchronized (lock) {
            sink = new StringBuilder().append("held ").append(i).toString();
            if ((i & 63) == 0) {
                try {
                    lock.wait(1);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            for (int k = 0; k < 200; k++) {
                sink = k;
            }
        }
    }

    static final class ChurnLoader extends ClassLoader {
        ChurnLoader(ClassLoader parent) {
            super(parent);
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (!name.equals(StormChurned.class.getName())) {
                return super.loadClass(name, resolve);
            }
            synchronized (getClassLoadingLock(name)) {
                Class<?> c = findLoadedClass(name);
                if (c == null) {
                    c = defineClass(name, churnedBytes, 0, churnedBytes.length);
                }
                return c;
            }
        }
    }

    static void churnClasses(int i) throws Exception {
        ChurnLoader loader = new ChurnLoader(RecordingStorm.class.getClassLoader());
        Class<?> c = Class.forName(StormChurned.class.getName(), true, loader);
        IntUnaryOperator op = (IntUnaryOperator) c.getDeclaredConstructor().newInstance();
        sink = op.applyAsInt(i);
        loadersDefined.incrementAndGet();
        Class<?> hidden = MethodHandles.lookup().defineHiddenClass(churnedBytes, true).lookupClass();
        IntUnaryOperator h = (IntUnaryOperator) hidden.getDeclaredConstructor().newInstance();
        sink = h.applyAsInt(i);
        hiddenDefined.incrementAndGet();
    }

    /** A worker's whole life: a few hundred rounds of everything, then it ends. */
    static void workerLife(long seed) {
        Random random = new Random(seed);
        int rounds = 100 + random.nextInt(400);
        long s = 0;
        try {
            for (int r = 0; r < rounds && !stop.get(); r++) {
                s += scalarWork(200);
                s += deeper(10 + random.nextInt(10), r);
                if ((r & 3) == 0) {
                    contend(random, r);
                }
                if ((r & 15) == 0) {
                    try {
                        throw new StormException(r);
                    } catch (StormException e) {
                        s++;
                    }
                }
                if (r % 97 == 0) {
                    churnClasses(r);
                }
                if ((r & 31) == 0) {
                    Thread.sleep(1);
                }
            }
        } catch (Exception e) {
            fault("worker: " + e);
        }
        work.addAndGet(s == 42 ? 1 : rounds);
    }

    /** Keeps WORKERS threads alive: each that ends is replaced by a new one. */
    static Thread startSupervisor(int workers, long seed) {
        Thread supervisor = new Thread(() -> {
            Random random = new Random(seed);
            Thread[] alive = new Thread[workers];
            while (!stop.get()) {
                for (int i = 0; i < workers; i++) {
                    if (alive[i] == null || !alive[i].isAlive()) {
                        long workerSeed = random.nextLong();
                        alive[i] = new Thread(() -> workerLife(workerSeed),
                                "storm-worker-" + workersStarted.incrementAndGet());
                        alive[i].start();
                    }
                }
                sleep(2);
            }
            for (Thread t : alive) {
                join(t);
            }
        }, "storm-supervisor");
        supervisor.start();
        return supervisor;
    }

    static void sleep(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static void join(Thread t) {
        if (t == null) {
            return;
        }
        try {
            t.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static byte[] classBytes(Class<?> c) throws IOException {
        String resource = c.getName().replace('.', '/') + ".class";
        try (InputStream in = c.getClassLoader().getResourceAsStream(resource)) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[4096];
            for (int n; (n = in.read(buffer)) > 0; ) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }

    public static void main(String[] args) throws Exception {
        double seconds = Double.parseDouble(args[0]);
        int workers = Integer.parseInt(args[1]);
        int switchers = Integer.parseInt(args[2]);
        File dir = new File(args[3]);
        long seed = args.length > 4 ? Long.parseLong(args[4]) : System.nanoTime();
        boolean attach = args.length > 5 && args[5].equals("attach");
        System.out.println("storm.seed=" + seed);
        churnedBytes = classBytes(StormChurned.class);
        for (int i = 0; i < LOCKS.length; i++) {
            LOCKS[i] = new Object();
        }
        Random random = new Random(seed);
        long startNs = System.nanoTime();
        Thread supervisor = startSupervisor(workers, random.nextLong());
        if (attach) {
            System.out.println("ready");
            System.out.flush();
            waitForAgent();
        }
        int problems = StormSwitchers.run(seconds, switchers, dir, random.nextLong());
        stop.set(true);
        join(supervisor);
        long elapsedMs = (System.nanoTime() - startNs) / 1000000;
        TreeMap<String, Long> sorted = new TreeMap<>();
        counts.forEach((k, v) -> sorted.put(k, v.get()));
        sorted.putIfAbsent("faults", 0L);
        for (String fault : faults) {
            System.out.println("fault: " + fault);
        }
        for (var e : sorted.entrySet()) {
            System.out.println("storm." + e.getKey() + "=" + e.getValue());
        }
        TreeMap<String, Long> times = new TreeMap<>();
        actionMs.forEach((k, v) -> times.put(k, v.get()));
        StringBuilder timeLine = new StringBuilder();
        for (var e : times.entrySet()) {
            timeLine.append(timeLine.length() == 0 ? "" : ",").append(e.getKey()).append(':').append(e.getValue());
        }
        System.out.println("storm.actionMs=" + timeLine);
        System.out.println("storm.integrity=" + problems);
        System.out.println("storm.workers=" + workersStarted.get());
        System.out.println("storm.loaders=" + loadersDefined.get());
        System.out.println("storm.hidden=" + hiddenDefined.get());
        System.out.println("storm.work=" + (work.get() > 0));
        System.out.println("storm.ms=" + elapsedMs);
        System.out.println("done");
    }

    /** Until the agent's runtime is on the boot class path: the attach has put it there. */
    static void waitForAgent() {
        for (int i = 0; i < 12000; i++) {
            try {
                Class.forName("com.zorvane.runtime.Callback", false, null);
                return;
            } catch (ClassNotFoundException e) {
                sleep(10);
            }
        }
        fault("the agent was not attached");
    }

    /** Time spent in each kind of action, ms. */
    static final ConcurrentHashMap<String, AtomicLong> actionMs = new ConcurrentHashMap<>();
}
