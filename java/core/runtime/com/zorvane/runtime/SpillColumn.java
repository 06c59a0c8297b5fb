package com.zorvane.runtime;

import java.io.Closeable;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * An array of 32- or 64-bit values indexed from 0 that lives in a file mapped
 * into memory, not on the Java heap: the pages are the system's to keep or
 * write back, so a column of millions of values costs the heap nothing.
 * The file grows in chunks as values are set; values never set read as 0.
 */
final class SpillColumn implements Closeable {
    private static final int CHUNK_SHIFT = 20;
    private static final int CHUNK_MASK = (1 << CHUNK_SHIFT) - 1;

    private final FileChannel channel;
    private final int width;
    private ByteBuffer[] chunks = new ByteBuffer[0];

    /** A new column in a new file (which must not exist) of values of width 4 or 8 bytes. */
    SpillColumn(Path file, int width) throws IOException {
        this.channel = FileChannel.open(file, StandardOpenOption.CREATE_NEW, StandardOpenOption.READ,
                StandardOpenOption.WRITE);
        this.width = width;
    }

    private ByteBuffer chunkFor(int index) throws IOException {
        if (index < 0) {
            throw new IOException("negative index " + index);
        }
        int c = index >>> CHUNK_SHIFT;
        if (c >= chunks.length) {
            ByteBuffer[] grown = new ByteBuffer[Math.max(c + 1, 2 * chunks.length)];
            System.arraycopy(chunks, 0, grown, 0, chunks.length);
            chunks = grown;
        }
        if (chunks[c] == null) {
            long chunkBytes = (long) width << CHUNK_SHIFT;
            chunks[c] = channel.map(FileChannel.MapMode.READ_WRITE, c * chunkBytes, chunkBytes)
                    .order(ByteOrder.nativeOrder());
        }
        return chunks[c];
    }

    private ByteBuffer chunkOrNull(int index) {
        int c = index >>> CHUNK_SHIFT;
        return c < chunks.length ? chunks[c] : null;
    }

    int getInt(int index) {
        ByteBuffer b = index < 0 ? null : chunkOrNull(index);
        return b == null ? 0 : b.getInt((index & CHUNK_MASK) << 2);
    }

    void setInt(int index, int value) throws IOException {
        chunkFor(index).putInt((index & CHUNK_MASK) << 2, value);
    }

    long getLong(int index) {
        ByteBuffer b = index < 0 ? null : chunkOrNull(index);
        return b == null ? 0 : b.getLong((index & CHUNK_MASK) << 3);
    }

    void setLong(int index, long value) throws IOException {
        chunkFor(index).putLong((index & CHUNK_MASK) << 3, value);
    }

    /** Closes the file; the mappings go with their buffers. */
    @Override
    public void close() throws IOException {
        chunks = new ByteBuffer[0];
        channel.close();
    }
}
