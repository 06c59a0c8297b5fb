package com.zorvane.testprogs;

/**
 * Exceptions thrown and caught at known places: caught in the throwing
 * method, not caught at all, and caught, thrown again and caught once more.
 */
public final class ExceptionScenes {
    private ExceptionScenes() {
    }

    /** The exception of the scenes: its class names the records. */
    public static final class SceneException extends RuntimeException {
        SceneException(String message) {
            super(message);
        }
    }

    /** Throws and catches in this one method, count times. */
    public static int throwAndCatch(int count) {
        int caught = 0;
        for (int i = 0; i < count; i++) {
            try {
                throw new SceneException("here");
            } catch (SceneException e) {
                caught++;
            }
        }
        return caught;
    }

    /** A thread "uncaught" whose run ends with an exception nobody catches. */
    public static void uncaught() throws InterruptedException {
        Thread t = new Thread(() -> {
            throw new SceneException("nobody catches this");
        }, "uncaught");
        t.setUncaughtExceptionHandler((thread, e) -> { });
        t.start();
        t.join();
    }

    /** Thrown in first, caught and thrown again in middle, caught in last. */
    public static void catchRethrowCatch() {
        try {
            middle();
        } catch (SceneException e) {
            // the last catch
        }
    }

    private static void middle() {
        try {
            first();
        } catch (SceneException e) {
            throw e;
        }
    }

    private static void first() {
        throw new SceneException("first");
    }

    public static void main(String[] args) throws InterruptedException {
        throwAndCatch(1);
        uncaught();
        catchRethrowCatch();
        System.out.println("scenes done");
    }
}
