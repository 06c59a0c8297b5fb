package com.zorvane.probes.builtin;

import com.zorvane.runtime.Callback;

/**
 * The event tables of the built-in probes: one table of lasting events per
 * probe, a row per watched call with the call's text, closed when the call
 * returns or throws. The callbacks never throw: a failure here must not
 * change the watched method.
 */
final class BuiltinEvents {
    private BuiltinEvents() {
    }

    /** The text column after uptime_ns, uptime_ns.end, thread and frame. */
    private static final int CALL_COLUMN = 4;
    private static final int NO_TABLE = -1;

    /** The table id in holder[0] (0: not yet made, -1: none can be made). */
    private static int table(int[] holder, String probe, String title) {
        int id = holder[0];
        if (id != 0) {
            return id;
        }
        synchronized (holder) {
            if (holder[0] == 0) {
                int made = Callback.createEventTable(probe,
                        title + "\n5\nuptime_ns\n1\nuptime_ns.end\n1\nthread\n0\nframe\n0\nCall\n2\n");
                holder[0] = made >= 32 ? made : NO_TABLE;
            }
            return holder[0];
        }
    }

    /** A new row for one call; its id, or -1 when none was made. */
    static int open(int[] holder, String probe, String title, Class<?> c, String method, String parameters,
                    Object detail) {
        try {
            int id = table(holder, probe, title);
            if (id == NO_TABLE) {
                return -1;
            }
            int row = Callback.createEventTableRow(id);
            if (row == 0) {
                return -1;
            }
            StringBuilder text = new StringBuilder();
            text.append(c == null ? "?" : c.getName()).append('.').append(method).append(parameters);
            if (detail != null) {
                text.append(' ').append(String.valueOf(detail));
            }
            Callback.setEventTableStringColumn(id, row, CALL_COLUMN, text.toString());
            return row;
        } catch (Throwable t) {
            return -1;
        }
    }

    /** Closes the row of a call, with the exception's text when it threw. */
    static void close(int[] holder, int row, Throwable thrown) {
        if (row <= 0) {
            return;
        }
        try {
            int id = holder[0];
            if (id >= 32) {
                Callback.closeEventTableRow(id, row, false, thrown == null ? null : thrown.toString());
            }
        } catch (Throwable t) {
            // the watched method goes on as if unwatched
        }
    }
}
