package com.zorvane.tools.classfile;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;

/**
 * Reference timing for the native class-file round trip: every class of a
 * directory read and rewritten with a fresh constant pool, warm, one thread.
 *
 * Usage: AsmRoundTrip DIR [ROUNDS]
 */
public final class AsmRoundTrip {
    public static void main(String[] args) throws IOException {
        List<byte[]> classes = new ArrayList<>();
        try (Stream<Path> files = Files.walk(Paths.get(args[0]))) {
            for (Path p : (Iterable<Path>) files.filter(f -> f.toString().endsWith(".class")).sorted()::iterator) {
                classes.add(Files.readAllBytes(p));
            }
        }
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 20;
        long bytes = 0;
        for (byte[] b : classes) {
            bytes += b.length;
        }
        long sink = 0;
        for (int i = 0; i < rounds; i++) {
            sink += roundTrip(classes);
        }
        long[] times = new long[rounds];
        for (int i = 0; i < rounds; i++) {
            long t0 = System.nanoTime();
            sink += roundTrip(classes);
            times[i] = System.nanoTime() - t0;
        }
        Arrays.sort(times);
        double ms = times[rounds / 2] / 1e6;
        double best = times[0] / 1e6;
        System.out.printf("asm9 round trip: %d classes, %.1f MB, median %.1f ms (best %.1f ms), %.0f classes/s, %.1f MB/s (%d)%n",
                classes.size(), bytes / 1e6, ms, best, classes.size() / (ms / 1e3), bytes / 1e6 / (ms / 1e3), sink % 10);
    }

    private static long roundTrip(List<byte[]> classes) {
        long total = 0;
        for (byte[] b : classes) {
            ClassWriter cw = new ClassWriter(0);
            new ClassReader(b).accept(cw, 0);
            total += cw.toByteArray().length;
        }
        return total;
    }
}
