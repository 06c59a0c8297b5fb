package com.zorvane.testprogs;

import com.zorvane.probes.triggers.actions.Action;
import com.zorvane.runtime.Callback;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileReader;
import java.io.FileWriter;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;

/**
 * Drives the probe natives from Java and prints what each step gave, for the
 * tests to compare.
 *
 * Usage: ProbeDriver runtime <probe class directory> <probe jar>
 *          registration by name and by bytes, mode switches, unregistration,
 *          the class template, the refusals
 *        ProbeDriver objectmaps
 *          the object-map natives ("key=value" facts; with the add-opens below)
 *        ProbeDriver truncated <probe class file>
 *          every proper prefix of the class registered by bytes (defined into
 *          the boot loader for even lengths); prints how many there were and
 *          each distinct answer with its count
 *        ProbeDriver workload
 *          files, sockets, threads and processes, then the rows of every
 *          event table (run with --add-opens java.base/sun.nio.ch=ALL-UNNAMED)
 *        ProbeDriver autoclear
 *          file events, the rows of every event table ("before."), the same
 *          after clearCpuData ("cleared.") and after one more file
 *          ("after."), read incrementally by one stream (the same add-opens)
 */
public final class ProbeDriver {
    private ProbeDriver() {
    }

    static final String REPLACE = "com.zorvane.testprobes.ReturnReplace";

    static void print(String text) {
        System.out.println("driver: " + text);
    }

    static String result(Object o) {
        return o == null ? "null" : "\"" + o + "\"";
    }

    static byte[][] group(byte[]... classes) {
        byte[][] all = Arrays.copyOf(classes, classes.length + 1);
        all[classes.length] = null;
        return all;
    }

    static void runtime(String probeDir, String probeJar) throws Exception {
        print("twice(4) = " + ProbeTargets.twice(4));
        print("not on the path = " + result(Callback.registerProbesByName(new String[] {REPLACE})));
        Callback.addProbePath(probeJar);
        print("registerByName = " + result(Callback.registerProbesByName(new String[] {REPLACE})));
        print("twice(4) = " + ProbeTargets.twice(4));
        print("isProbeOn = " + Callback.isProbeOn(REPLACE.replace('.', '/')));
        print("on probes = " + Arrays.asList(Callback.getProbes(1)).contains(REPLACE));
        print("off = " + result(Callback.setProbeActivityModes(new String[] {REPLACE}, new int[] {0})));
        print("twice(4) = " + ProbeTargets.twice(4));
        print("isProbeOn = " + Callback.isProbeOn(REPLACE));
        print("off again = " + result(Callback.setProbeActivityModes(new String[] {REPLACE}, new int[] {0})));
        try {
            Callback.setProbeActivityModes(new String[] {REPLACE, REPLACE}, new int[] {1, 3});
        } catch (RuntimeException e) {
            print("mode 3: " + e.getMessage());
        }
        try {
            Callback.getProbes(-1);
        } catch (RuntimeException e) {
            print("getProbes(-1): " + e.getMessage());
        }
        print("twice(4) = " + ProbeTargets.twice(4));
        print("auto = " + result(Callback.setProbeActivityModes(new String[] {REPLACE}, new int[] {2})));
        print("twice(4) = " + ProbeTargets.twice(4));
        print("on = " + result(Callback.setProbeActivityModes(new String[] {REPLACE}, new int[] {1})));
        print("twice(4) = " + ProbeTargets.twice(4));
        Callback.unregisterProbes(new String[] {REPLACE});
        print("twice(4) = " + ProbeTargets.twice(4));

        byte[] discard = Files.readAllBytes(new File(probeDir, "com/zorvane/testprobes/Discard.class").toPath());
        print("risky() = " + ProbeTargets.risky("x"));
        print("registerByBytes = " + result(Callback.registerProbesByBytecode(group(discard), false, false)));
        print("risky() = " + ProbeTargets.risky(""));
        print("again = " + result(Callback.registerProbesByBytecode(group(discard), false, false)));
        byte[] targets = Files.readAllBytes(
                new File(ProbeTargets.class.getProtectionDomain().getCodeSource().getLocation().toURI())
                        .toPath().resolve("com/zorvane/testprogs/ProbeTargets.class"));
        print("no probes = " + result(Callback.registerProbesByBytecode(group(targets), false, true)));
        print("off = " + result(Callback.setProbeActivityModes(new String[] {"com.zorvane.testprobes.Discard"},
                new int[] {0})));
        try {
            ProbeTargets.risky("");
            print("risky() returned");
        } catch (IllegalArgumentException e) {
            print("risky() threw " + e.getMessage());
        }
        Callback.unregisterProbes(new String[] {"com/zorvane/testprobes/Discard", "com.acme.NeverRegistered"});

        byte[] listener = Callback.patchTemplateClass(new String[] {
            "com/zorvane/probes/triggers/MethodListenerProbe", "com/zorvane/testprobes/Listener",
            "$$METHOD_PATTERN$$", "com.zorvane.testprogs.ProbeTargets:greet(*)",
            "$$INSTANCE_OF$$", "java.lang.Object",
            "$$ON_ENTER$$", "onEnter",
            "$$ON_RETURN$$", "onReturn",
            "$$ON_UNCAUGHT_EXCEPTION$$", "onUncaughtException",
            "dangling"});
        print("template = " + (listener != null && listener.length > 0));
        print("register template = " + result(Callback.registerProbesByBytecode(group(listener), true, true)));
        Class<?> made = Class.forName("com.zorvane.testprobes.Listener", true, null);
        Action action = (kind, self, c, method, signature, types, params, value, thrown, entry) ->
                print("action " + kind + " " + method + types + " params=" + Arrays.toString(params)
                        + " value=" + value + " entry>0=" + (entry > 0));
        made.getField("ourFillParams").setBoolean(null, true);
        made.getField("ourFillReturnValue").setBoolean(null, true);
        made.getField("ourOnEnterActions").set(null, new Action[] {action});
        made.getField("ourOnReturnActions").set(null, new Action[] {action});
        print("methods = " + Arrays.stream(made.getDeclaredMethods()).map(m -> m.getName()).filter(
                n -> n.startsWith("on") && !n.endsWith("Impl")).sorted().reduce((a, b) -> a + "," + b).orElse(""));
        print("retransform = " + result(Callback.registerProbesByBytecode(new byte[0][], false, false)));
        print("greet = " + new ProbeTargets(2).greet("you", 3));

        byte[] refused = Callback.patchTemplateClass(new String[] {
            "com/zorvane/probes/triggers/MethodListenerProbe", "com/zorvane/testprobes/TooNew",
            "$$METHOD_PATTERN$$", "com.acme.Nothing:here()",
            "$$INSTANCE_OF$$", "java.lang.Object",
            "$$ON_ENTER_VOID$$", "onEnter"});
        // A class version this JVM does not take: the definition fails.
        refused[6] = 0;
        refused[7] = 99;
        print("refused = " + result(Callback.registerProbesByBytecode(group(refused), true, true)));
        print("kept registered = " + Arrays.asList(Callback.getProbes(1)).contains("com.zorvane.testprobes.TooNew"));
        try {
            Callback.patchTemplateClass(null);
        } catch (RuntimeException e) {
            print("null pairs: " + e.getMessage());
        }
        print("validate = " + result(Callback.validateMethodPattern("a.B:c(")) + " "
                + result(Callback.validateMethodPattern("a.B:c()")) + " " + result(Callback.validateMethodPattern(null)));
    }

    /** A file written, read twice and deleted. */
    static void files() throws Exception {
        File file = File.createTempFile("probe-driver", ".txt");
        try (FileWriter w = new FileWriter(file)) {
            w.write("some text");
        }
        try (FileReader r = new FileReader(file); FileInputStream in = new FileInputStream(file)) {
            print("read " + (char) r.read() + (char) in.read());
        }
        file.delete();
    }

    /** "prefix.name=rows" for every event table, its spaces as '_'. */
    static void printRows(String prefix, TableStream stream) {
        Map<String, Integer> rows = new TreeMap<String, Integer>();
        for (int id = 32; id < 128; id++) {
            String description = Callback.getEventTableDescription(id);
            if (description == null) {
                continue;
            }
            String name = description.substring(0, description.indexOf('\n'));
            rows.put(name.replace(' ', '_'), stream.tables.rowsOf(id).size());
        }
        for (Map.Entry<String, Integer> e : rows.entrySet()) {
            System.out.println(prefix + e.getKey() + "=" + e.getValue());
        }
    }

    static void autoClear() throws Exception {
        try (TableStream stream = new TableStream()) {
            files();
            stream.write(TableStream.ALL_TABLES);
            printRows("before.", stream);
            Callback.clearCpuData();
            stream.write(TableStream.ALL_TABLES);
            printRows("cleared.", stream);
            files();
            stream.write(TableStream.ALL_TABLES);
            printRows("after.", stream);
        }
    }

    static void workload() throws Exception {
        files();
        try (ServerSocket server = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            Thread acceptor = new Thread(() -> {
                try (Socket s = server.accept()) {
                    s.getOutputStream().write(1);
                } catch (Exception e) {
                    print("accept failed " + e);
                }
            });
            acceptor.start();
            try (Socket client = new Socket()) {
                client.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), server.getLocalPort()), 5000);
                print("socket read " + client.getInputStream().read());
            }
            acceptor.join();
        }
        ExecutorService pool = Executors.newFixedThreadPool(2);
        CountDownLatch done = new CountDownLatch(3);
        for (int i = 0; i < 3; i++) {
            pool.execute(done::countDown);
        }
        done.await();
        pool.shutdown();
        Process p = new ProcessBuilder("true").start();
        print("process exit " + p.waitFor());

        TableStream stream = new TableStream();
        stream.write(TableStream.ALL_TABLES);
        printRows("rows.", stream);
        stream.close();
    }

    static void fact(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    /** The object-map natives, one fact per edge. */
    static void objectMaps() throws Exception {
        long map = Callback.createObjectMap();
        fact("map.made", map != 0);
        Object a = new Object();
        Object b = new Object();
        Object c = new Object();
        fact("get.new", Callback.objectMapGet(map, a));
        long idB = Callback.objectGetID(b);
        long idA = Callback.objectGetID(a);
        fact("get.assigns.no.id", idA == idB + 1);
        fact("id.stays", Callback.objectGetID(a) == idA);
        fact("id.null", Callback.objectGetID(null));
        fact("live.id", Callback.isLiveObjectID(idA));
        fact("live.other", Callback.isLiveObjectID(idB + 1000000));
        fact("put.first", Callback.objectMapPut(map, a, 5, false, 0));
        fact("get.after.put", Callback.objectMapGet(map, a));
        fact("compare.mismatch", Callback.objectMapPut(map, a, 7, true, 4));
        fact("get.unchanged", Callback.objectMapGet(map, a));
        fact("compare.match", Callback.objectMapPut(map, a, 7, true, 5));
        fact("get.changed", Callback.objectMapGet(map, a));
        fact("put.same", Callback.objectMapPut(map, a, 7, false, 0));
        fact("get.same", Callback.objectMapGet(map, a));
        fact("put.zero", Callback.objectMapPut(map, a, 0, false, 0));
        fact("get.removed", Callback.objectMapGet(map, a));
        // Two keys on one row: overwriting one releases the row for both.
        Callback.objectMapPut(map, a, 9, false, 0);
        Callback.objectMapPut(map, b, 9, false, 0);
        Callback.objectMapPut(map, a, 10, false, 0);
        fact("two.keys.other", Callback.objectMapGet(map, b));
        fact("two.keys.new", Callback.objectMapGet(map, a));
        fact("negative.put", Callback.objectMapPut(map, c, -3, false, 0));
        Callback.objectMapPut(map, b, 11, false, 0);
        Callback.objectMapPut(map, b, 12, false, 0);
        fact("negative.alive", Callback.objectMapGet(map, c));
        // A row deleted meanwhile: its value is gone, a compare-put expecting 0 succeeds.
        int table = Callback.createEventTable("com.zorvane.testprogs.MapRows", "Map rows\n1\nuptime_ns\n1\n");
        int row = Callback.createEventTableRow(table);
        Object d = new Object();
        Callback.objectMapPut(map, d, row, false, 0);
        fact("row.alive", Callback.objectMapGet(map, d) == row);
        Callback.deleteEventTableRow(table, row);
        TableStream stream = new TableStream();
        stream.write(1 << TableRecord.EVENT);
        stream.close();
        fact("row.deleted", Callback.objectMapGet(map, d));
        int second = Callback.createEventTableRow(table);
        Callback.objectMapPut(map, d, second, false, 0);
        Callback.deleteEventTableRow(table, second);
        stream = new TableStream();
        stream.write(1 << TableRecord.EVENT);
        stream.close();
        fact("compare.zero", Callback.objectMapPut(map, d, 13, true, 0));
        fact("get.compare.zero", Callback.objectMapGet(map, d));
        // Deleting a map releases its values.
        long other = Callback.createObjectMap();
        Object e = new Object();
        Callback.objectMapPut(map, e, 14, false, 0);
        Callback.objectMapPut(other, new Object(), 14, false, 0);
        Callback.deleteObjectMap(other);
        fact("deleted.map.released", Callback.objectMapGet(map, e));
        // Handle 0 and handles no createObjectMap made.
        fact("zero.get", Callback.objectMapGet(0, a));
        fact("zero.put", Callback.objectMapPut(0, a, 1, false, 0));
        Callback.deleteObjectMap(0);
        fact("foreign.get", Callback.objectMapGet(12345, a));
        fact("foreign.put", Callback.objectMapPut(12345, a, 1, false, 0));
        Callback.deleteObjectMap(12345);
        fact("map.still.works", Callback.objectMapGet(map, c));
        Callback.deleteObjectMap(map);
        fact("deleted.handle", Callback.objectMapGet(map, c));
    }

    static void truncated(String classFile) throws Exception {
        byte[] whole = Files.readAllBytes(new File(classFile).toPath());
        Map<String, Integer> answers = new TreeMap<>();
        for (int length = 0; length < whole.length; length++) {
            String answer = result(Callback.registerProbesByBytecode(group(Arrays.copyOf(whole, length)),
                    length % 2 == 0, true));
            answers.merge(answer, 1, Integer::sum);
        }
        print("prefixes = " + whole.length);
        for (Map.Entry<String, Integer> e : answers.entrySet()) {
            print("answer " + e.getValue() + " x " + e.getKey());
        }
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("runtime")) {
            runtime(args[1], args[2]);
        } else if (args[0].equals("objectmaps")) {
            objectMaps();
        } else if (args[0].equals("truncated")) {
            truncated(args[1]);
        } else if (args[0].equals("workload")) {
            workload();
        } else if (args[0].equals("autoclear")) {
            autoClear();
        }
    }
}
