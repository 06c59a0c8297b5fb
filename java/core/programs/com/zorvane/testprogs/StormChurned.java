package com.zorvane.testprogs;

import java.util.function.IntUnaryOperator;

/**
 * The class that {@link RecordingStorm} defines over and over: in throwaway
 * class loaders and as hidden classes. It refers to nothing of the program,
 * so that each definition stands alone and goes with its loader.
 */
public final class StormChurned implements IntUnaryOperator {
    private final int[] seen = new int[8];

    public StormChurned() {
    }

    @Override
    public int applyAsInt(int value) {
        int sum = 0;
        for (int i = 0; i < seen.length; i++) {
            seen[i] = value + i;
            sum += seen[i] * 31;
        }
        return sum + String.valueOf(value).length();
    }
}
