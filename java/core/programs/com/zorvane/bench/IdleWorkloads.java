package com.zorvane.bench;

import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * CPU-bound work for measuring what an idle agent costs: "alloc" (boxing in a
 * program's long main loop, which escape analysis takes away), "arith" (integer
 * and floating-point loops), "collections" (maps and lists with virtual calls
 * and exceptions thrown and caught now and then) and "short" (a program that
 * does next to nothing, for the cost of a whole short run). Prints the median
 * CPU and wall time of the measured rounds after a warm-up (for "alloc": the
 * times of its one long loop, compiled while it runs), and the garbage
 * collections run.
 * Usage: IdleWorkloads KIND [ROUNDS]
 */
public final class IdleWorkloads {
    private static volatile long sink;

    interface Shape {
        double area();
    }

    static final class Circle implements Shape {
        final double r;

        Circle(double r) {
            this.r = r;
        }

        public double area() {
            return Math.PI * r * r;
        }
    }

    static final class Square implements Shape {
        final double side;

        Square(double side) {
            this.side = side;
        }

        public double area() {
            return side * side;
        }
    }

    static final class Triangle implements Shape {
        final double base;
        final double height;

        Triangle(double base, double height) {
            this.base = base;
            this.height = height;
        }

        public double area() {
            return base * height / 2;
        }
    }

    static long alloc() {
        long sum = 0;
        for (int round = 0; round < 25; round++) {
            for (int i = 0; i < 30_000_000; i++) {
                Integer a = i;
                Integer b = a + 1;
                Double half = b * 0.5;
                sum += half.longValue() + a.hashCode();
            }
        }
        return sum;
    }

    static long arith() {
        long h = 1;
        double d = 0;
        for (int i = 0; i < 150_000_000; i++) {
            h = h * 6364136223846793005L + 1442695040888963407L;
            d += (h >>> 11) * 0x1.0p-53 * (i & 7);
            if ((h & 0xFF) == 0) {
                d = d / 3 + 1;
            }
        }
        return h ^ (long) d;
    }

    static double checkedArea(Shape shape, int i) {
        if ((i & 15) == 0) {
            throw new IllegalArgumentException("odd shape");
        }
        return shape.area();
    }

    static long collections() {
        Map<Integer, Shape> map = new HashMap<>();
        List<Shape> list = new ArrayList<>();
        double area = 0;
        long refused = 0;
        for (int i = 0; i < 3_000_000; i++) {
            Shape shape;
            switch (i % 3) {
                case 0:
                    shape = new Circle(i & 7);
                    break;
                case 1:
                    shape = new Square(i & 15);
                    break;
                default:
                    shape = new Triangle(i & 3, i & 31);
                    break;
            }
            map.put(i & 4095, shape);
            list.add(shape);
            if (list.size() > 256) {
                list.clear();
            }
            Shape other = map.get((i * 7) & 4095);
            try {
                area += checkedArea(other != null ? other : shape, i);
            } catch (IllegalArgumentException e) {
                refused++;
            }
        }
        return (long) area + refused;
    }

    static long shortRun() {
        long sum = 0;
        for (int i = 0; i < 1000; i++) {
            sum += i;
        }
        return sum;
    }

    static long collectionCount() {
        long count = 0;
        for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) {
            count += Math.max(0, gc.getCollectionCount());
        }
        return count;
    }

    static long once(String kind) {
        switch (kind) {
            case "alloc":
                return alloc();
            case "arith":
                return arith();
            case "collections":
                return collections();
            case "short":
                return shortRun();
            default:
                throw new IllegalArgumentException("unknown kind " + kind);
        }
    }

    // CPU time of the calling thread: less disturbed than wall time when
    // other work shares the machine.
    static long cpuNs() {
        return ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime();
    }

    public static void main(String[] args) {
        String kind = args[0];
        if (kind.equals("short")) {
            sink = once(kind);
            System.out.println("short done");
            return;
        }
        if (kind.equals("alloc")) {
            long wall = System.nanoTime();
            long cpu = cpuNs();
            sink = once(kind);
            print(kind, cpuNs() - cpu, System.nanoTime() - wall, collectionCount());
            return;
        }
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 7;
        for (int i = 0; i < 3; i++) {
            sink = once(kind);
        }
        long gcBefore = collectionCount();
        long[] cpu = new long[rounds];
        long[] wall = new long[rounds];
        for (int i = 0; i < rounds; i++) {
            long startWall = System.nanoTime();
            long startCpu = cpuNs();
            sink = once(kind);
            cpu[i] = cpuNs() - startCpu;
            wall[i] = System.nanoTime() - startWall;
        }
        long gcs = collectionCount() - gcBefore;
        Arrays.sort(cpu);
        Arrays.sort(wall);
        print(kind, cpu[rounds / 2], wall[rounds / 2], gcs);
    }

    static void print(String kind, long cpuNs, long wallNs, long gcs) {
        System.out.printf("kind=%s cpuMs=%.2f wallMs=%.2f gcs=%d%n", kind, cpuNs / 1e6, wallNs / 1e6, gcs);
    }
}
