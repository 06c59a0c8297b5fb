package com.zorvane.runtime;

import java.io.EOFException;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * Decodes one response of the table stream: per table its u32 index and its
 * records, then the end marker -1. Every record goes to the sink as it is
 * decoded; the batch learns the byte count, the end marker, the highest
 * stamps and the order and generation faults of the stream.
 */
final class TableDecoder {
    private final LittleEndianInput in;
    private final int[] since;
    private final TableStream.Batch batch;
    private final TableStream.Sink sink;

    TableDecoder(LittleEndianInput in, int[] since, TableStream.Batch batch, TableStream.Sink sink) {
        this.in = in;
        this.since = since;
        this.batch = batch;
        this.sink = sink;
    }

    private int readInt() throws IOException {
        int value;
        try {
            value = in.readInt();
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

    void read() throws IOException {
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
                batch.problem("table " + table + " after table " + previous);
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
                batch.problem(TableRecord.TABLE_NAMES[table] + ": index " + index + " after " + previous);
            }
            previous = index;
            int abs = stamp < 0 ? -stamp : stamp;
            if (abs <= sinceGeneration) {
                batch.problem(TableRecord.TABLE_NAMES[table] + " #" + index + ": stamp " + stamp
                        + " not newer than " + sinceGeneration);
            }
            batch.maxStamp[table] = Math.max(batch.maxStamp[table], abs);
            sink.record(stamp > 0 ? readFields(table, index, stamp)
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
            char c = layout.charAt(i);
            fields[i] = c == 'l' ? readLong() : c == 'u' ? readInt() & 0xFFFFFFFFL : readInt();
        }
        return new TableRecord(table, index, stamp, fields, null, null);
    }
}
