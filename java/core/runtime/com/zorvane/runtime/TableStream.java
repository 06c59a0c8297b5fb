package com.zorvane.runtime;

import java.io.BufferedInputStream;
import java.io.Closeable;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.lang.reflect.Field;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * Reads the agent's tables as the user interface does: over a loopback
 * socket pair, one end handed to {@link Callback#writeTables} by its file
 * descriptor, the other read on a thread of its own while the native writes
 * (the native sends inside the call). The stream is little-endian: per
 * selected table its u32 index and its records, then the end marker -1.
 *
 * The descriptor is taken from the JDK's socket channel by reflection, which
 * needs {@code --add-opens java.base/sun.nio.ch=ALL-UNNAMED}.
 */
public final class TableStream implements Closeable {
    /** Every table. */
    public static final int ALL_TABLES = 0xFFFFF;

    private final ServerSocketChannel server;
    private final SocketChannel writeEnd;
    private final SocketChannel readEnd;
    private final DataInputStream in;
    private final int fd;
    /** The last generation seen per table: the next request asks for newer records. */
    public final int[] generations = new int[TableRecord.TABLE_COUNT];
    /** Everything received so far. */
    public final ProfileTables tables = new ProfileTables();

    public TableStream() throws IOException {
        server = ServerSocketChannel.open();
        server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
        readEnd = SocketChannel.open(server.getLocalAddress());
        writeEnd = server.accept();
        fd = descriptorOf(writeEnd);
        in = new DataInputStream(new BufferedInputStream(readEnd.socket().getInputStream(), 1 << 16));
    }

    static int descriptorOf(SocketChannel channel) throws IOException {
        try {
            Field f = channel.getClass().getDeclaredField("fdVal");
            f.setAccessible(true);
            return f.getInt(channel);
        } catch (ReflectiveOperationException | RuntimeException e) {
            throw new IOException("cannot read the socket's descriptor (run with "
                    + "--add-opens java.base/sun.nio.ch=ALL-UNNAMED): " + e, e);
        }
    }

    /** The descriptor that the native writes to. */
    public int descriptor() {
        return fd;
    }

    /** The tables of the flags changed since the generations kept here; merged and remembered. */
    public Batch write(int flags) throws IOException {
        Batch batch = write(flags, generations.clone());
        tables.merge(batch);
        for (int t = 0; t < TableRecord.TABLE_COUNT; t++) {
            generations[t] = Math.max(generations[t], batch.maxStamp[t]);
        }
        return batch;
    }

    /** One request with the given generations (may be null or short); nothing is kept. */
    public Batch write(int flags, int[] since) throws IOException {
        Reader reader = new Reader(since);
        Thread thread = new Thread(reader, "ZOR-Table-Reader");
        thread.setDaemon(true);
        thread.start();
        RuntimeException failure = null;
        try {
            Callback.writeTables(fd, flags, since);
        } catch (RuntimeException e) {
            failure = e;
            // The reader cannot see the end of a stream that was cut short.
            writeEnd.close();
        }
        try {
            thread.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        }
        if (failure != null) {
            throw failure;
        }
        if (reader.error != null) {
            throw reader.error;
        }
        return reader.batch;
    }

    @Override
    public void close() throws IOException {
        writeEnd.close();
        readEnd.close();
        server.close();
    }

    /** The records of one request, in stream order, and what the reader noticed. */
    public static final class Batch {
        public final List<TableRecord> records = new ArrayList<>();
        /** Table indexes in stream order. */
        public final List<Integer> tables = new ArrayList<>();
        public final int[] maxStamp = new int[TableRecord.TABLE_COUNT];
        /** Order and generation faults of the stream itself. */
        public final List<String> problems = new ArrayList<>();
        public boolean endMarker;
        public long bytes;

        public List<TableRecord> of(int table) {
            List<TableRecord> out = new ArrayList<>();
            for (TableRecord r : records) {
                if (r.table == table) {
                    out.add(r);
                }
            }
            return out;
        }
    }

    private final class Reader implements Runnable {
        final int[] since;
        final Batch batch = new Batch();
        IOException error;

        Reader(int[] since) {
            this.since = since;
        }

        @Override
        public void run() {
            try {
                read();
            } catch (IOException e) {
                error = e;
            }
        }

        private int readInt() throws IOException {
            int value;
            try {
                value = Integer.reverseBytes(in.readInt());
            } catch (EOFException e) {
                throw new EOFException("table stream ends early after " + batch.bytes + " bytes");
            }
            batch.bytes += 4;
            return value;
        }

        private long readLong() throws IOException {
            long low = readInt() & 0xFFFFFFFFL;
            long high = readInt() & 0xFFFFFFFFL;
            return low | (high << 32);
        }

        private void read() throws IOException {
            int previous = -1;
            for (;;) {
                int table = readInt();
                if (table == -1) {
                    batch.endMarker = true;
                    return;
                }
                if (table < 0 || table >= TableRecord.TABLE_COUNT) {
                    throw new IOException("no such table index: " + table);
                }
                if (table <= previous) {
                    batch.problems.add("table " + table + " after table " + previous);
                }
                previous = table;
                batch.tables.add(table);
                readTable(table, since != null && table < since.length ? since[table] : 0);
            }
        }

        private void readTable(int table, int sinceGeneration) throws IOException {
            int n = readInt();
            if (n < 0) {
                throw new IOException("negative record count in table " + table);
            }
            int previous = -1;
            for (int k = 0; k < n; k++) {
                int index = readInt();
                int stamp = readInt();
                if (index <= previous) {
                    batch.problems.add(TableRecord.TABLE_NAMES[table] + ": index " + index + " after " + previous);
                }
                previous = index;
                int abs = stamp < 0 ? -stamp : stamp;
                if (abs <= sinceGeneration) {
                    batch.problems.add(TableRecord.TABLE_NAMES[table] + " #" + index + ": stamp " + stamp
                            + " not newer than " + sinceGeneration);
                }
                batch.maxStamp[table] = Math.max(batch.maxStamp[table], abs);
                batch.records.add(stamp > 0 ? readFields(table, index, stamp)
                        : new TableRecord(table, index, stamp, new long[0], null, null));
            }
        }

        private TableRecord readFields(int table, int index, int stamp) throws IOException {
            if (table == TableRecord.STRING) {
                int length = readInt();
                String text = null;
                if (length >= 0) {
                    byte[] bytes = new byte[length];
                    in.readFully(bytes);
                    batch.bytes += length;
                    text = new String(bytes, StandardCharsets.UTF_8);
                }
                return new TableRecord(table, index, stamp, new long[0], text, null);
            }
            if (table == TableRecord.TELE) {
                int pairs = readInt();
                int states = readInt();
                long[] fields = new long[14];
                fields[0] = pairs;
                fields[1] = states;
                for (int i = 0; i < 12; i++) {
                    fields[2 + i] = readInt();
                }
                long[] extra = new long[2 * pairs + 4 * Math.max(states, 0)];
                int e = 0;
                for (int i = 0; i < 2 * pairs; i++) {
                    extra[e++] = readInt();
                }
                for (int i = 0; i < states; i++) {
                    extra[e++] = readInt();
                    extra[e++] = readInt();
                    extra[e++] = readInt();
                    extra[e++] = readLong();
                }
                return new TableRecord(table, index, stamp, fields, null, extra);
            }
            if (table == TableRecord.EVENT) {
                long[] fields = {readInt(), readInt()};
                int count = readInt();
                long[] extra = new long[count];
                for (int i = 0; i < count; i++) {
                    extra[i] = readInt();
                }
                return new TableRecord(table, index, stamp, fields, null, extra);
            }
            String layout = TableRecord.LAYOUTS[table];
            long[] fields = new long[layout.length()];
            for (int i = 0; i < fields.length; i++) {
                fields[i] = layout.charAt(i) == 'l' ? readLong() : readInt();
            }
            return new TableRecord(table, index, stamp, fields, null, null);
        }
    }

    /** The bytes waiting beyond the last end marker (0 when all is well). */
    public int pendingBytes() throws IOException {
        return in.available();
    }

}
