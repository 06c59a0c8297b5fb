package zortest;

import java.util.concurrent.CyclicBarrier;

// Event-table rows written from Java: the natives are the agent's own Callback
// natives, bound to these declarations by the test.
public final class RowFixture {
    private RowFixture() {}

    public static native int createEventTable(String probe, String description);
    public static native int createEventTableRow(int table);
    public static native void closeEventTableRow(int table, int row, boolean noTime, String text);
    public static native void setEventTableStringColumn(int table, int row, int column, String value);
    public static native void setEventTableInt32Column(int table, int row, int column, int value);
    public static native String getEventTableDescription(int id);
    public static native void messageToTable(String category, String message, String detail);

    // A row created inside a probe callback: its frame is the caller's.
    public static int caller(int table) {
        return onEnter(table);
    }

    private static int onEnter(int table) {
        return createEventTableRow(table);
    }

    // threads threads, each creating rows rows; ids[t][i] is the i-th row id of thread t.
    public static int[][] race(final int table, int threads, final int rows) throws Exception {
        final int[][] ids = new int[threads][rows];
        final CyclicBarrier barrier = new CyclicBarrier(threads);
        Thread[] all = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final int index = t;
            all[t] = new Thread(() -> {
                try {
                    barrier.await();
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
                for (int i = 0; i < rows; i++) {
                    int row = createEventTableRow(table);
                    setEventTableInt32Column(table, row, 2, index);
                    closeEventTableRow(table, row, false, i % 2 == 0 ? null : "text " + i);
                    ids[index][i] = row;
                }
            }, "row-writer-" + t);
            all[t].start();
        }
        for (Thread t : all) {
            t.join();
        }
        return ids;
    }

    // The first messages of several threads at once.
    public static void messagesAtOnce(int threads) throws Exception {
        final CyclicBarrier barrier = new CyclicBarrier(threads);
        Thread[] all = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final String name = "message-writer-" + t;
            all[t] = new Thread(() -> {
                try {
                    barrier.await();
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
                messageToTable("Test", "first from " + name, "");
            }, name);
            all[t].start();
        }
        for (Thread t : all) {
            t.join();
        }
    }

    // What an agent thread gets: {row of table, row of the Message table}.
    public static int[] fromAgentThread(final int table, final int messageTable) throws Exception {
        final int[] rows = new int[2];
        Thread t = new Thread(() -> {
            rows[0] = createEventTableRow(table);
            rows[1] = createEventTableRow(messageTable);
        }, "ZORAgent-RowFixture");
        t.start();
        t.join();
        return rows;
    }
}
