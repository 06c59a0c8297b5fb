package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.io.File;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;

/**
 * The class-loading probe's rows against what the JVM's own class logging
 * reports; prints "key=value" facts.
 *
 * Usage: ClassLoadingDriver all <guava jar> <class+load log> <class+unload log>
 *        ClassLoadingDriver auto <guava jar> <commons-lang3 jar>
 *        ClassLoadingDriver none <guava jar>
 */
public final class ClassLoadingDriver {
    static final String TABLE = "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n4\nLoaded or Unloaded\n2\n";

    private ClassLoadingDriver() {}

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    static int tableId() {
        for (int id = 32; id < 128; id++) {
            if (TABLE.equals(Callback.getEventTableDescription(id))) {
                return id;
            }
        }
        return -1;
    }

    /**
     * Class names with a prefix in a -Xlog:class+load or class+unload file,
     * hidden classes named as the agent names them ("Foo$$Lambda$9.0x..."
     * where the JVM writes "/0x..."); lines counts every line, also a name
     * that two loaders loaded.
     */
    static Set<String> logged(String path, String marker, String prefix, int[] lines) throws Exception {
        Set<String> names = new TreeSet<>();
        lines[0] = 0;
        for (String line : Files.readAllLines(Paths.get(path))) {
            int at = line.indexOf(marker);
            if (at < 0) {
                continue;
            }
            String rest = line.substring(at + marker.length());
            String name = rest.split(" ")[0].replace("/0x", ".0x");
            if (name.startsWith(prefix)) {
                names.add(name);
                lines[0]++;
            }
        }
        return names;
    }

    /** "loaded" or "unloaded" rows of classes with a prefix: name -> row. */
    static List<TableRecord> rows(ProfileTables tables, int table, String kind, String prefix, Set<String> names) {
        List<TableRecord> out = new ArrayList<>();
        for (TableRecord r : tables.rowsOf(table)) {
            String name = tables.string(r.extra[4]);
            if (kind.equals(tables.string(r.extra[5])) && name != null && name.startsWith(prefix)) {
                out.add(r);
                names.add(name);
            }
        }
        return out;
    }

    static void compare(String what, Set<String> log, Set<String> rows) {
        Set<String> missing = new TreeSet<>(log);
        missing.removeAll(rows);
        Set<String> extra = new TreeSet<>(rows);
        extra.removeAll(log);
        print(what + ".log", log.size());
        print(what + ".rows", rows.size());
        print(what + ".missing", missing.size());
        print(what + ".extra", extra.size());
        int shown = 0;
        for (String m : missing) {
            if (shown++ < 5) {
                print(what + ".missingName", m);
            }
        }
        shown = 0;
        for (String e : extra) {
            if (shown++ < 5) {
                print(what + ".extraName", e);
            }
        }
    }

    static int serialOf(ProfileTables tables, String threadName) {
        for (TableRecord t : tables.table(TableRecord.THREAD).values()) {
            if (threadName.equals(tables.string(t.fields[0]))) {
                return t.intField(3);
            }
        }
        return -1;
    }

    public static void main(String[] args) throws Exception {
        File guava = new File(args[1]);
        TableStream stream = new TableStream();
        switch (args[0]) {
            case "all": {
                WeakReference<ClassLoader> loader = LoadGuava.loadAll(guava);
                print("collected", LoadGuava.collect(loader));
                int table = tableId();
                print("table", table);
                int[] loadLines = new int[1];
                int[] unloadLines = new int[1];
                Set<String> loadedLog = logged(args[2], "[class,load] ", "com.google.", loadLines);
                Set<String> loadedRows = new TreeSet<>();
                Set<String> unloadedRows = new TreeSet<>();
                Set<String> unloadedLog = new TreeSet<>();
                // The JVM reports freed classes some time after the collection:
                // asked again while they come in, until half a minute brings
                // none (a loaded machine only makes them come slower).
                long deadline = System.nanoTime() + 30_000_000_000L;
                List<TableRecord> unloaded;
                int seen = -1;
                do {
                    Thread.sleep(100);
                    stream.write(TableStream.ALL_TABLES);
                    unloadedLog = logged(args[3], "unloading class ", "com.google.", unloadLines);
                    unloadedRows.clear();
                    unloaded = rows(stream.tables, table, "unloaded", "com.google.", unloadedRows);
                    if (unloaded.size() + unloadLines[0] != seen) {
                        seen = unloaded.size() + unloadLines[0];
                        deadline = System.nanoTime() + 30_000_000_000L;
                    }
                } while (unloaded.size() < unloadLines[0] && System.nanoTime() < deadline);
                List<TableRecord> loaded = rows(stream.tables, table, "loaded", "com.google.", loadedRows);
                compare("loaded", loadedLog, loadedRows);
                compare("unloaded", unloadedLog, unloadedRows);
                print("loaded.logLines", loadLines[0]);
                print("loaded.rowCount", loaded.size());
                print("unloaded.logLines", unloadLines[0]);
                print("unloaded.rowCount", unloaded.size());
                int mainSerial = serialOf(stream.tables, "main");
                int otherThread = 0;
                int noFrame = 0;
                for (TableRecord r : loaded) {
                    otherThread += r.extra[2] == mainSerial ? 0 : 1;
                    noFrame += r.extra[3] == 0 ? 1 : 0;
                }
                print("loaded.otherThread", otherThread);
                print("loaded.noFrame", noFrame);
                if (!loaded.isEmpty()) {
                    print("loaded.frameSample", stream.tables.frameText((int) loaded.get(0).extra[3]));
                }
                int threadOrFrame = 0;
                for (TableRecord r : unloaded) {
                    threadOrFrame += r.extra[2] != 0 || r.extra[3] != 0 ? 1 : 0;
                }
                print("unloaded.threadOrFrame", threadOrFrame);
                break;
            }
            case "auto": {
                LoadGuava.loadAll(new File(args[2]));
                String refusal = Callback.startCpuProfiling(4, null);
                print("sampling", refusal == null ? "started" : refusal);
                LoadGuava.loadAll(guava);
                Callback.stopCpuProfiling(false);
                stream.write(TableStream.ALL_TABLES);
                int table = tableId();
                print("table", table);
                print("rows.apache", rows(stream.tables, table, "loaded", "org.apache.", new TreeSet<>()).size());
                print("rows.google", rows(stream.tables, table, "loaded", "com.google.", new TreeSet<>()).size());
                break;
            }
            case "none": {
                LoadGuava.loadAll(guava);
                stream.write(TableStream.ALL_TABLES);
                print("table", tableId());
                print("rows", stream.tables.table(TableRecord.EVENT).size());
                break;
            }
            default:
                throw new IllegalArgumentException(args[0]);
        }
        stream.close();
    }
}
