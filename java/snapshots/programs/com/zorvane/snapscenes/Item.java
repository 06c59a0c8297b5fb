package com.zorvane.snapscenes;

/** One of the many small objects of the scene. */
public final class Item {
    public final int n;
    public Item next;

    public Item(int n) {
        this.n = n;
    }
}
