package com.zorvane.snapscenes;

/** Objects allocated while allocation recording runs. */
public final class Recorded {
    public final int n;

    public Recorded(int n) {
        this.n = n;
    }
}
