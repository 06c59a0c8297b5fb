package com.zorvane.tests.classfile.probes;

import com.zorvane.probes.InstanceOf;

/** No class annotation but the one on its inner class. */
public class PlainClass {
    @InstanceOf("a.b.C")
    public static class Inner {
    }

    public void run() {
    }
}
