package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.util.HashSet;
import java.util.Set;

/**
 * The table, property and telemetry natives with unusual input; prints
 * "key=value" facts.
 *   noagent LIBRARY   the library loaded without the agent: what the natives say
 *   agent             under the agent: sockets that cannot take the stream,
 *                     missing generations, properties, telemetry pairs and
 *                     generations advanced with their messages
 */
public final class TableNatives {
    private TableNatives() {
    }

    interface Call {
        Object run();
    }

    static void attempt(String key, Call call) {
        try {
            System.out.println(key + "=returned " + call.run());
        } catch (RuntimeException e) {
            System.out.println(key + "=" + e.getClass().getName() + ": " + e.getMessage());
        }
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("noagent")) {
            System.load(args[1]);
            attempt("writeTables", () -> {
                Callback.writeTables(1, TableStream.ALL_TABLES, null);
                return null;
            });
            attempt("storeTelemetryRecord", () -> {
                Callback.storeTelemetryRecord(new int[1], new int[12], new int[0], new int[0]);
                return null;
            });
            attempt("setProperty", () -> Callback.setProperty("a", "b"));
            attempt("setPropertyByRecordIndex", () -> {
                Callback.setPropertyByRecordIndex(1, 1);
                return null;
            });
            attempt("findPropertyRecordIndex", () -> Callback.findPropertyRecordIndex(1));
            attempt("getDatabaseStatistics", () -> Callback.getDatabaseStatistics());
            return;
        }
        // Sockets that cannot take the stream: the call returns, the agent logs.
        attempt("socket.minus1", () -> {
            Callback.writeTables(-1, TableStream.ALL_TABLES, null);
            return null;
        });
        attempt("socket.unused", () -> {
            Callback.writeTables(99999, TableStream.ALL_TABLES, null);
            return null;
        });
        try (ServerSocketChannel server = ServerSocketChannel.open()) {
            server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
            SocketChannel peer = SocketChannel.open(server.getLocalAddress());
            SocketChannel end = server.accept();
            int fd = fdOf(end);
            peer.close();
            attempt("socket.peerClosed", () -> {
                for (int i = 0; i < 3; i++) {
                    Callback.writeTables(fd, TableStream.ALL_TABLES, null);
                }
                return null;
            });
            end.close();
        }
        try (TableStream stream = new TableStream()) {
            // Missing or short generations read as 0: every record again.
            TableStream.Batch none = stream.write(TableStream.ALL_TABLES, null);
            TableStream.Batch zeros = stream.write(TableStream.ALL_TABLES, new int[TableRecord.TABLE_COUNT]);
            print("generations.nullAll", keys(zeros).containsAll(keys(none)) && keys(none).contains("2:1")
                    && keys(none).contains("0:1"));
            int stringGeneration = none.maxStamp[TableRecord.STRING];
            TableStream.Batch shortOne = stream.write(TableStream.ALL_TABLES, new int[] {stringGeneration});
            boolean onlyNewStrings = true;
            for (TableRecord r : shortOne.of(TableRecord.STRING)) {
                onlyNewStrings &= r.absStamp() > stringGeneration;
            }
            print("generations.shortStrings", onlyNewStrings);
            print("generations.shortOthers", keys(shortOne).contains("2:1") && keys(shortOne).contains("7:1"));
            print("generations.problems", none.problems.size() + zeros.problems.size() + shortOne.problems.size());

            int nameId = Callback.setProperty("test.null.value", null);
            int index = Callback.findPropertyRecordIndex(nameId);
            print("property.index", index);
            print("property.missing", Callback.findPropertyRecordIndex(999999));
            print("strId.null", Callback.getStrID(null));
            print("strId.same", Callback.getStrID("test.null.value") == nameId);
            Callback.setPropertyByRecordIndex(index, 42);
            stream.write(TableStream.ALL_TABLES);
            print("property.value", stream.tables.get(TableRecord.PROPERTIES, index).intField(1));
            Callback.setProperty("test.null.value", null);
            stream.write(TableStream.ALL_TABLES);
            print("property.nullValue", stream.tables.get(TableRecord.PROPERTIES, index).intField(1));

            // Telemetry pairs: appended only for equal lengths and a first id not 0.
            int[] values = new int[12];
            values[11] = -1;
            Callback.storeTelemetryRecord(new int[1], values, new int[] {0, 7}, new int[] {1, 2});
            Callback.storeTelemetryRecord(new int[1], values, new int[] {5}, new int[] {1, 2});
            Callback.storeTelemetryRecord(new int[1], values, new int[] {5, 6}, new int[] {50, 60});
            TableStream.Batch tele = stream.write(TableStream.ALL_TABLES);
            StringBuilder pairs = new StringBuilder();
            for (TableRecord r : tele.of(TableRecord.TELE)) {
                pairs.append(r.fields[0]).append(',');
                print("tele.slot11", r.fields[2 + 11] >= 0);
                print("tele.states", r.fields[1]);
            }
            print("tele.pairs", pairs);
            print("statistics", Callback.getDatabaseStatistics().contains("cpu_profiling"));

            // Generations: each advance adds a record to the "generation" table
            // and the message "Generation advanced" that names its number.
            Callback.advanceGeneration("zor test gen A");
            Callback.advanceGeneration("zor test gen B");
            stream.write(TableStream.ALL_TABLES);
            ProfileTables tables = stream.tables;
            for (TableRecord g : tables.table(TableRecord.GENERATION).values()) {
                String description = tables.string(g.fields[0]);
                if (description != null && description.startsWith("zor test gen ")) {
                    print("generation." + description.substring(13), g.index);
                }
            }
            StringBuilder messages = new StringBuilder();
            for (int id = 32; id < 128; id++) {
                String description = Callback.getEventTableDescription(id);
                if (description == null || !description.startsWith("Message\n")) {
                    continue;
                }
                for (TableRecord r : tables.rowsOf(id)) {
                    if ("Generation advanced".equals(tables.string(r.extra[3]))) {
                        messages.append(tables.string(r.extra[2])).append('|').append(tables.string(r.extra[4]))
                                .append(';');
                    }
                }
            }
            print("generation.messages", messages);
        }
    }

    static int fdOf(SocketChannel channel) throws Exception {
        java.lang.reflect.Field f = channel.getClass().getDeclaredField("fdVal");
        f.setAccessible(true);
        return f.getInt(channel);
    }

    static Set<String> keys(TableStream.Batch batch) {
        Set<String> keys = new HashSet<>();
        for (TableRecord r : batch.records) {
            keys.add(r.table + ":" + r.index);
        }
        return keys;
    }

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }
}
