package com.zorvane.toolharness;

import java.util.ArrayList;
import java.util.List;

/** Counts checks and remembers the failures; the harness ends with a summary line. */
final class Check {
  private int passed;
  private final List<String> failures = new ArrayList<>();
  private String group = "";

  void group(String name) {
    group = name;
  }

  void that(boolean condition, String what) {
    if (condition) {
      passed++;
    } else {
      failures.add(group + ": " + what);
      System.out.println("FAILED " + group + ": " + what);
    }
  }

  void equal(long expected, long actual, String what) {
    that(expected == actual, what + ": expected " + expected + ", got " + actual);
  }

  void equal(Object expected, Object actual, String what) {
    boolean same = expected == null ? actual == null : expected.equals(actual);
    that(same, what + ": expected <" + expected + ">, got <" + actual + ">");
  }

  interface Action {
    void run() throws Exception;
  }

  /** The action must throw exactly the given type with exactly the message. */
  void throwsExactly(Class<? extends Throwable> type, String message, Action action, String what) {
    Throwable thrown = thrown(action);
    that(thrown != null && thrown.getClass() == type && message.equals(thrown.getMessage()),
        what + ": expected " + type.getName() + " <" + message + ">, got " + describe(thrown));
  }

  /** The action must throw the given type whose message starts with the prefix. */
  void throwsStarting(Class<? extends Throwable> type, String prefix, Action action, String what) {
    Throwable thrown = thrown(action);
    that(thrown != null && thrown.getClass() == type && thrown.getMessage() != null
            && thrown.getMessage().startsWith(prefix),
        what + ": expected " + type.getName() + " <" + prefix + "...>, got " + describe(thrown));
  }

  void noThrow(Action action, String what) {
    Throwable thrown = thrown(action);
    that(thrown == null, what + ": unexpected " + describe(thrown));
  }

  static Throwable thrown(Action action) {
    try {
      action.run();
      return null;
    } catch (Throwable t) {
      return t;
    }
  }

  private static String describe(Throwable t) {
    return t == null ? "nothing" : t.getClass().getName() + " <" + t.getMessage() + ">";
  }

  int failed() {
    return failures.size();
  }

  String summary() {
    return passed + " passed, " + failures.size() + " failed";
  }
}
