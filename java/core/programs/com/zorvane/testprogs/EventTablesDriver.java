package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;

/**
 * Event tables driven through Callback and read back with the table stream;
 * prints "key=value" facts for the tests to judge.
 *
 * Usage: EventTablesDriver rows|clearing|limit|full
 *   rows      8 racing writers, a row from inside onEnter, an agent thread,
 *             texts, foreign keys, lasting rows, the message channels
 *   clearing  tables A, B (child of A), C (child of B) created first
 *   limit     run with probetablelengthlimit=2
 *   full      every id taken before the first message
 */
public final class EventTablesDriver {
    static final String PROBE = "com.zorvane.testprogs.DriverProbe";
    static final String MESSAGE = "Message\n4\nuptime_ns\n1\nCategory\n2\nMessage\n2\nDetail\n2\n";
    static final int WRITERS = 8;
    static final int ROWS = 1000;

    private EventTablesDriver() {}

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    static int table(String description) {
        return Callback.createEventTable(PROBE, description);
    }

    /** The long value of two slots of a row (low word first). */
    static long longAt(TableRecord row, int slot) {
        return (row.extra[slot] & 0xFFFFFFFFL) | (row.extra[slot + 1] << 32);
    }

    static int idOf(String description) {
        for (int id = 32; id < 128; id++) {
            if (description.equals(Callback.getEventTableDescription(id))) {
                return id;
            }
        }
        return -1;
    }

    static int serialOf(ProfileTables tables, String threadName) {
        for (TableRecord t : tables.table(TableRecord.THREAD).values()) {
            if (threadName.equals(tables.string(t.fields[0]))) {
                return t.intField(3);
            }
        }
        return -1;
    }

    static TableRecord rowOf(ProfileTables tables, int table, int rowId) {
        for (TableRecord r : tables.rowsOf(table)) {
            if (r.intField(1) == rowId) {
                return r;
            }
        }
        return null;
    }

    static void streamFacts(TableStream stream, TableStream.Batch batch) {
        print("stream.endMarker", batch.endMarker);
        print("stream.problems", batch.problems.size());
        List<String> problems = stream.tables.integrityProblems();
        print("integrity.problems", problems.size());
        for (String p : problems) {
            print("problem", p);
        }
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "rows":
                rows();
                break;
            case "clearing":
                clearing();
                break;
            case "limit":
                limit();
                break;
            case "full":
                full();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    // A row created inside a probe callback is recorded at its caller.
    static int caller(int table) {
        return onEnter(table);
    }

    static int onEnter(int table) {
        return Callback.createEventTableRow(table);
    }

    static void rows() throws Exception {
        final int rows = table("Driver rows\n7\nuptime_ns\n1\nthread\n0\nframe\n0\nuptime_ns.end\n1\n"
                + "exception_str\n2\nwriter\n0\nseq\n0\n");
        print("create.first", rows);
        print("create.next", table("T\n1\nuptime_ns\n1"));
        print("create.again", table("T\n1\nuptime_ns\n1"));
        print("create.twoUptimes", table("T\n2\nuptime_ns\n1\nuptime_ns\n1"));
        print("create.noUptime", table("T\n1\nstart\n1"));
        print("create.badType", table("T\n1\nuptime_ns\n6"));
        print("description.first", Callback.getEventTableDescription(rows).replace("\n", "|"));
        print("description.31", Callback.getEventTableDescription(31));
        print("description.128", Callback.getEventTableDescription(128));

        // Racing writers, kept alive until the tables are read.
        final int[][] ids = new int[WRITERS][ROWS];
        final CyclicBarrier barrier = new CyclicBarrier(WRITERS);
        final CountDownLatch written = new CountDownLatch(WRITERS);
        final CountDownLatch release = new CountDownLatch(1);
        Thread[] writers = new Thread[WRITERS];
        for (int t = 0; t < WRITERS; t++) {
            final int writer = t;
            writers[t] = new Thread(() -> {
                try {
                    barrier.await();
                    for (int i = 0; i < ROWS; i++) {
                        int row = Callback.createEventTableRow(rows);
                        Callback.setEventTableInt32Column(rows, row, 5, writer);
                        Callback.setEventTableInt32Column(rows, row, 6, i);
                        Callback.closeEventTableRow(rows, row, i % 10 == 0,
                                i % 2 == 1 ? "java.io.IOException: boom " + i : null);
                        ids[writer][i] = row;
                    }
                    written.countDown();
                    release.await();
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            }, "driver-writer-" + t);
            writers[t].start();
        }
        written.await();

        final int inOnEnter = caller(rows);

        // An agent thread writes only messages.
        final int[] agentRow = {-1};
        Thread agent = new Thread(() -> {
            agentRow[0] = Callback.createEventTableRow(rows);
            Callback.messageToTable("Driver", "from agent thread", "");
        }, "ZORAgent-Driver");
        agent.start();
        agent.join();

        // A string column set, then set to null.
        int strings = table("Strings\n2\nuptime_ns\n1\ns\n2\n");
        int stringRow = Callback.createEventTableRow(strings);
        Callback.setEventTableStringColumn(strings, stringRow, 1, "set first");
        Callback.setEventTableStringColumn(strings, stringRow, 1, null);
        int keptRow = Callback.createEventTableRow(strings);
        Callback.setEventTableStringColumn(strings, keptRow, 1, "kept text");

        // A dependent row's key set while its master row is still open.
        int master = table("Master\n2\nuptime_ns\n1\nuptime_ns.end\n1\n");
        int dependent = table("Dependent\n2\nuptime_ns\n1\n" + master + "\n3\n");
        int masterRow = Callback.createEventTableRow(master);
        Thread.sleep(2);
        int dependentRow = Callback.createEventTableRow(dependent);
        Callback.setEventTableInt32Column(dependent, dependentRow, 1, masterRow);
        print("fk.masterRow", masterRow);
        print("fk.dependentRow", dependentRow);

        // Lasting rows shorter than 5 ms are not kept.
        int lasting = table("Lasting\n2\nuptime_ns\n1\nuptime_ns.end\n1\n");
        Callback.setMinimumRecordedLastingEventTime(lasting, 5);
        Callback.setMinimumRecordedLastingEventTime(31, 5);  // ignored
        int shortRow = Callback.createEventTableRow(lasting);
        Callback.closeEventTableRow(lasting, shortRow, false, null);
        int longRow = Callback.createEventTableRow(lasting);
        Thread.sleep(20);
        Callback.closeEventTableRow(lasting, longRow, false, null);
        int openRow = Callback.createEventTableRow(lasting);
        Callback.closeEventTableRow(lasting, openRow, true, null);

        // The message channels.
        Callback.messageToLogFile("");
        Callback.messageToLogFile("driver log line");
        Callback.messageToStdout("driver stdout line\n");
        Callback.messageToStderr("driver stderr line\n");
        Callback.message("Driver message", "with detail");

        TableStream stream = new TableStream();
        TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
        release.countDown();
        for (Thread t : writers) {
            t.join();
        }
        streamFacts(stream, batch);
        ProfileTables tables = stream.tables;

        // Writers: ids, serials, ends and texts.
        Set<Integer> unique = new HashSet<>();
        for (int[] one : ids) {
            for (int id : one) {
                unique.add(id);
            }
        }
        print("writers.uniqueIds", unique.size());
        print("writers.zeroIds", unique.contains(0));
        List<TableRecord> written2 = tables.rowsOf(rows);
        int ofWriters = 0;
        int wrongSerial = 0;
        int wrongEnd = 0;
        int wrongText = 0;
        int unknownId = 0;
        for (TableRecord r : written2) {
            if (r.intField(1) == inOnEnter) {
                continue;
            }
            ofWriters++;
            int writer = (int) r.extra[7];
            int seq = (int) r.extra[8];
            if (!unique.contains(r.intField(1))) {
                unknownId++;
            }
            if (r.extra[2] != serialOf(tables, "driver-writer-" + writer)) {
                wrongSerial++;
            }
            long start = longAt(r, 0);
            long end = longAt(r, 4);
            if (seq % 10 == 0 ? end != 0 : end < start || start <= 0) {
                wrongEnd++;
            }
            String text = tables.string(r.extra[6]);
            if (!(seq % 2 == 1 ? ("java.io.IOException: boom " + seq).equals(text) : "".equals(text))) {
                wrongText++;
            }
        }
        print("writers.rows", ofWriters);
        print("writers.unknownIds", unknownId);
        print("writers.wrongSerial", wrongSerial);
        print("writers.wrongEnd", wrongEnd);
        print("writers.wrongText", wrongText);

        TableRecord onEnterRow = rowOf(tables, rows, inOnEnter);
        print("onEnter.frame", onEnterRow == null ? "<no row>" : tables.frameText((int) onEnterRow.extra[3]));
        print("onEnter.thread", onEnterRow == null ? -1 : onEnterRow.extra[2] == serialOf(tables, "main"));

        print("agent.row", agentRow[0]);
        int messages = idOf(MESSAGE);
        print("message.table", messages);
        for (TableRecord r : tables.rowsOf(messages)) {
            String line = tables.string(r.extra[2]) + "|" + tables.string(r.extra[3]) + "|" + tables.string(r.extra[4]);
            System.out.println("message.row=" + line.replace("\n", "\\n"));
        }

        TableRecord nulled = rowOf(tables, strings, stringRow);
        print("string.null", nulled == null ? "<no row>" : nulled.extra[2]);
        TableRecord kept = rowOf(tables, strings, keptRow);
        print("string.kept", kept == null ? "<no row>" : tables.string(kept.extra[2]));

        TableRecord m = rowOf(tables, master, masterRow);
        TableRecord d = rowOf(tables, dependent, dependentRow);
        print("fk.masterEndIsDependentStart", m != null && d != null && longAt(m, 2) == longAt(d, 0) && longAt(d, 0) > 0);
        print("fk.key", d == null ? -1 : d.extra[2]);

        print("lasting.short", rowOf(tables, lasting, shortRow) != null);
        print("lasting.long", rowOf(tables, lasting, longRow) != null);
        TableRecord open = rowOf(tables, lasting, openRow);
        print("lasting.open", open == null ? "<no row>" : longAt(open, 2));
        stream.close();
    }

    static void clearing() throws Exception {
        int a = table("A\n1\nuptime_ns\n1\n");
        int b = table("B\n2\nuptime_ns\n1\n" + a + "\n3\n");
        int c = table("C\n2\nuptime_ns\n1\n" + b + "\n3\n");
        print("ids", a + "," + b + "," + c);
        List<Integer> rowIds = new ArrayList<>();
        for (int t : new int[] {a, b, c}) {
            for (int i = 0; i < 3; i++) {
                rowIds.add(Callback.createEventTableRow(t));
            }
        }
        print("rowIds", rowIds.toString().replace(" ", ""));
        TableStream stream = new TableStream();
        stream.write(TableStream.ALL_TABLES);
        print("before", stream.tables.rowsOf(a).size() + "," + stream.tables.rowsOf(b).size() + ","
                + stream.tables.rowsOf(c).size());
        Callback.clearEventTables("B");
        streamFacts(stream, stream.write(TableStream.ALL_TABLES));
        print("afterB", stream.tables.rowsOf(a).size() + "," + stream.tables.rowsOf(b).size() + ","
                + stream.tables.rowsOf(c).size());
        Callback.createEventTableRow(c);
        Callback.clearEventTables("A\nNo such table\n");
        stream.write(TableStream.ALL_TABLES);
        print("afterA", stream.tables.rowsOf(a).size() + "," + stream.tables.rowsOf(b).size() + ","
                + stream.tables.rowsOf(c).size());
        print("top", Callback.getTopEventTableNames().replace("\n", "|"));
        stream.close();
    }

    static void limit() throws Exception {
        int parent = table("Parent\n1\nuptime_ns\n1\n");
        int child = table("Child\n2\nuptime_ns\n1\n" + parent + "\n3\n");
        TableStream stream = new TableStream();
        int first = Callback.createEventTableRow(parent);
        stream.write(TableStream.ALL_TABLES);
        int second = Callback.createEventTableRow(child);
        stream.write(TableStream.ALL_TABLES);
        int third = Callback.createEventTableRow(child);
        int fourth = Callback.createEventTableRow(parent);
        print("rows", (first > 0) + "," + (second > 0) + "," + third + "," + fourth);
        // Handed out before any replay: the limit holds when they are replayed.
        int other = table("Other\n1\nuptime_ns\n1\n");
        int given = 0;
        for (int i = 0; i < 3; i++) {
            given += Callback.createEventTableRow(other) > 0 ? 1 : 0;
        }
        stream.write(TableStream.ALL_TABLES);
        print("other.given", given);
        print("other.kept", stream.tables.rowsOf(other).size());
        print("parent.kept", stream.tables.rowsOf(parent).size() + stream.tables.rowsOf(child).size());
        stream.close();
    }

    static void full() throws Exception {
        int last = 0;
        int created = 0;
        while ((last = table("Full\n1\nuptime_ns\n1\n")) > 0) {
            created++;
        }
        print("full.created", created);
        print("full.last", last);
        print("full.again", table("Full\n1\nuptime_ns\n1\n"));
        Callback.messageToTable("Driver", "no table for this", "");
        Callback.message("Driver message", "no table either");
        TableStream stream = new TableStream();
        TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
        streamFacts(stream, batch);
        print("full.messageTable", idOf(MESSAGE));
        Map<Integer, Integer> rowsPerTable = new TreeMap<>();
        for (TableRecord r : stream.tables.table(TableRecord.EVENT).values()) {
            rowsPerTable.merge(r.intField(0), 1, Integer::sum);
        }
        print("full.rows", rowsPerTable.size());
        stream.close();
    }
}
