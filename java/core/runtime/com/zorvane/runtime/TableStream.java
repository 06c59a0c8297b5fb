package com.zorvane.runtime;

import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.reflect.Field;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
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
    private final LittleEndianInput in;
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
        in = new LittleEndianInput(readEnd.socket().getInputStream(), 1 << 16);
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
        Batch batch = new Batch();
        return write(flags, since, batch, batch.records::add, null);
    }

    /**
     * One request whose records go to the sink as they are decoded (the
     * batch keeps only what the reader noticed); with a copy stream the
     * response's bytes are also copied there as they are read.
     */
    public Batch write(int flags, int[] since, Batch batch, Sink sink, OutputStream copy) throws IOException {
        in.copyTo(copy);
        try {
            return request(flags, since, new Reader(new TableDecoder(in, since, batch, sink)), batch);
        } finally {
            in.copyTo(null);
        }
    }

    /** Decodes a saved response (a copy made by a request) from in, every record to the sink. */
    public static Batch read(InputStream in, Batch batch, Sink sink) throws IOException {
        new TableDecoder(new LittleEndianInput(in, 1 << 16), null, batch, sink).read();
        return batch;
    }

    private Batch request(int flags, int[] since, Reader reader, Batch batch) throws IOException {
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
        Throwable error = reader.error;
        if (error instanceof IOException) {
            throw (IOException) error;
        }
        if (error instanceof RuntimeException) {
            throw (RuntimeException) error;
        }
        if (error != null) {
            throw (Error) error;
        }
        return batch;
    }

    @Override
    public void close() throws IOException {
        writeEnd.close();
        readEnd.close();
        server.close();
    }

    /** Receives the records of a request in stream order. */
    public interface Sink {
        void record(TableRecord r) throws IOException;
    }

    /** The records of one request, in stream order, and what the reader noticed. */
    public static final class Batch {
        public final List<TableRecord> records = new ArrayList<>();
        /** Table indexes in stream order. */
        public final List<Integer> tables = new ArrayList<>();
        public final int[] maxStamp = new int[TableRecord.TABLE_COUNT];
        /** Order and generation faults of the stream itself (the first problemLimit of them). */
        public final List<String> problems = new ArrayList<>();
        /** How many faults there were. */
        public int problemCount;
        public int problemLimit = Integer.MAX_VALUE;
        public boolean endMarker;
        public long bytes;

        void problem(String text) {
            if (problemCount++ < problemLimit) {
                problems.add(text);
            }
        }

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
        final TableDecoder decoder;
        Throwable error;

        Reader(TableDecoder decoder) {
            this.decoder = decoder;
        }

        @Override
        public void run() {
            try {
                decoder.read();
            } catch (IOException | RuntimeException | Error e) {
                error = e;
                // A reader that stops reading must not leave the native's send waiting for it.
                try {
                    readEnd.close();
                } catch (IOException ignored) {
                    // closed already
                }
            }
        }
    }

    /** The bytes waiting beyond the last end marker (0 when all is well). */
    public int pendingBytes() throws IOException {
        return in.available();
    }

}
