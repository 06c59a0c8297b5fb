package zortest;

// Loaded many times, each time by a loader of its own.
public final class Loaded {
    int value;
}
