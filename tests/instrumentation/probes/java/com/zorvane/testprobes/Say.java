package com.zorvane.testprobes;

/** The line every test probe prints its values with. */
final class Say {
    private Say() {
    }

    static void line(String text) {
        System.out.println("probe: " + text);
    }

    static String text(Object o) {
        if (o instanceof Object[]) {
            return java.util.Arrays.toString((Object[]) o);
        }
        return String.valueOf(o);
    }
}
