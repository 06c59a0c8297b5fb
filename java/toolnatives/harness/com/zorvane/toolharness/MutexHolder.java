package com.zorvane.toolharness;

import com.zorvane.Natives;

/** Loads the library (its path is the argument), takes the running mutex, says so and waits to be killed. */
public final class MutexHolder {
  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    System.out.println("held " + (Natives.createMutex() != 0));
    System.out.flush();
    Thread.sleep(60000);
  }
}
