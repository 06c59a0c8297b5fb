package com.zorvane.runtime;

import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

/**
 * A buffered reader of little-endian 32-bit values and byte runs. It asks
 * its source only for bytes it needs next (a socket that has sent a whole
 * response is not waited on for more), and can copy every byte it consumes
 * to an output stream.
 */
final class LittleEndianInput {
    private final InputStream in;
    private final byte[] buf;
    private int pos;
    private int limit;
    private OutputStream copy;
    private int copyFrom;

    LittleEndianInput(InputStream in, int bufferSize) {
        this.in = in;
        this.buf = new byte[bufferSize];
    }

    /** Copies the bytes consumed from now on to out (null: no copy); what was consumed before is flushed. */
    void copyTo(OutputStream out) throws IOException {
        flushCopy();
        copy = out;
        copyFrom = pos;
    }

    private void flushCopy() throws IOException {
        if (copy != null && pos > copyFrom) {
            copy.write(buf, copyFrom, pos - copyFrom);
        }
        copyFrom = pos;
    }

    private boolean fill() throws IOException {
        flushCopy();
        int n = in.read(buf, 0, buf.length);
        pos = 0;
        copyFrom = 0;
        limit = Math.max(n, 0);
        return n > 0;
    }

    int readInt() throws IOException {
        if (limit - pos >= 4) {
            int v = (buf[pos] & 0xFF) | (buf[pos + 1] & 0xFF) << 8 | (buf[pos + 2] & 0xFF) << 16 | buf[pos + 3] << 24;
            pos += 4;
            return v;
        }
        int v = 0;
        for (int i = 0; i < 4; i++) {
            if (pos == limit && !fill()) {
                throw new EOFException();
            }
            v |= (buf[pos++] & 0xFF) << (8 * i);
        }
        return v;
    }

    void readFully(byte[] out) throws IOException {
        int done = 0;
        while (done < out.length) {
            if (pos == limit && !fill()) {
                throw new EOFException();
            }
            int n = Math.min(out.length - done, limit - pos);
            System.arraycopy(buf, pos, out, done, n);
            pos += n;
            done += n;
        }
    }

    /** The bytes that can be read without waiting. */
    int available() throws IOException {
        return limit - pos + in.available();
    }
}
