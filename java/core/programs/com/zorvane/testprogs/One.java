package com.zorvane.testprogs;

/**
 * Thirty allocation sites of one class in methods of their own, called in
 * order on one thread: which of them allocation recording keeps shows which
 * allocations of the thread it sampled.
 */
final class One {
    private One() {
    }

    static void make() {
        KnownCounts.sink += 1;
    }

    static void thirty() {
        KnownCounts.keep(a0());
        KnownCounts.keep(a1());
        KnownCounts.keep(a2());
        KnownCounts.keep(a3());
        KnownCounts.keep(a4());
        KnownCounts.keep(a5());
        KnownCounts.keep(a6());
        KnownCounts.keep(a7());
        KnownCounts.keep(a8());
        KnownCounts.keep(a9());
        KnownCounts.keep(a10());
        KnownCounts.keep(a11());
        KnownCounts.keep(a12());
        KnownCounts.keep(a13());
        KnownCounts.keep(a14());
        KnownCounts.keep(a15());
        KnownCounts.keep(a16());
        KnownCounts.keep(a17());
        KnownCounts.keep(a18());
        KnownCounts.keep(a19());
        KnownCounts.keep(a20());
        KnownCounts.keep(a21());
        KnownCounts.keep(a22());
        KnownCounts.keep(a23());
        KnownCounts.keep(a24());
        KnownCounts.keep(a25());
        KnownCounts.keep(a26());
        KnownCounts.keep(a27());
        KnownCounts.keep(a28());
        KnownCounts.keep(a29());
    }

    static Object a0() {
        return new KnownCounts.Item(0);
    }

    static Object a1() {
        return new KnownCounts.Item(1);
    }

    static Object a2() {
        return new KnownCounts.Item(2);
    }

    static Object a3() {
        return new KnownCounts.Item(3);
    }

    static Object a4() {
        return new KnownCounts.Item(4);
    }

    static Object a5() {
        return new KnownCounts.Item(5);
    }

    static Object a6() {
        return new KnownCounts.Item(6);
    }

    static Object a7() {
        return new KnownCounts.Item(7);
    }

    static Object a8() {
        return new KnownCounts.Item(8);
    }

    static Object a9() {
        return new KnownCounts.Item(9);
    }

    static Object a10() {
        return new KnownCounts.Item(10);
    }

    static Object a11() {
        return new KnownCounts.Item(11);
    }

    static Object a12() {
        return new KnownCounts.Item(12);
    }

    static Object a13() {
        return new KnownCounts.Item(13);
    }

    static Object a14() {
        return new KnownCounts.Item(14);
    }

    static Object a15() {
        return new KnownCounts.Item(15);
    }

    static Object a16() {
        return new KnownCounts.Item(16);
    }

    static Object a17() {
        return new KnownCounts.Item(17);
    }

    static Object a18() {
        return new KnownCounts.Item(18);
    }

    static Object a19() {
        return new KnownCounts.Item(19);
    }

    static Object a20() {
        return new KnownCounts.Item(20);
    }

    static Object a21() {
        return new KnownCounts.Item(21);
    }

    static Object a22() {
        return new KnownCounts.Item(22);
    }

    static Object a23() {
        return new KnownCounts.Item(23);
    }

    static Object a24() {
        return new KnownCounts.Item(24);
    }

    static Object a25() {
        return new KnownCounts.Item(25);
    }

    static Object a26() {
        return new KnownCounts.Item(26);
    }

    static Object a27() {
        return new KnownCounts.Item(27);
    }

    static Object a28() {
        return new KnownCounts.Item(28);
    }

    static Object a29() {
        return new KnownCounts.Item(29);
    }

}
