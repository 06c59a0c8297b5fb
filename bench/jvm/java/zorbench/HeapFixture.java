package zorbench;

// A heap of many small objects for the memory-profiling benchmarks.
public final class HeapFixture {
    public static final class Node {
        int value;
        Node next;
        Node(int value, Node next) { this.value = value; this.next = next; }
    }

    public static final class Leaf {
        long a;
    }

    private static Object[][] heap;

    private HeapFixture() {}

    // About n objects in blocks of 1000: nodes, leaves, small arrays.
    public static long build(long n) {
        int blocks = (int) (n / 1000);
        Object[][] all = new Object[blocks][];
        long made = 1;
        for (int b = 0; b < blocks; b++) {
            Object[] block = new Object[999];
            Node previous = null;
            for (int i = 0; i < block.length; i++) {
                switch (i % 3) {
                    case 0: previous = new Node(i, previous); block[i] = previous; break;
                    case 1: block[i] = new Leaf(); break;
                    default: block[i] = new byte[8 + (i & 15)]; break;
                }
            }
            all[b] = block;
            made += 1000;
        }
        heap = all;
        return made;
    }

    // Fresh objects for one recording thread.
    public static Object[] objects(int n) {
        Object[] a = new Object[n];
        for (int i = 0; i < n; i++) {
            a[i] = new Leaf();
        }
        return a;
    }

    public static void gc() {
        System.gc();
    }

    public static void drop() {
        heap = null;
    }
}
