package com.zorvane.snapsigned;

/** A class that the snapshot tests load from a jar they sign. */
public class SignedThing {
    public static final Object MARK = new StringBuilder("signed mark");
    public int value = 31337;
}
