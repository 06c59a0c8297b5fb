package com.zorvane.toolharness;

import com.zorvane.Natives;

/** The registry natives over the store below the harness's own home folder. */
final class RegistryChecks {
  private static final String KEY = "SOFTWARE\\Zorvane\\Harness";
  private final Check check;

  RegistryChecks(Check check) {
    this.check = check;
  }

  void run() {
    check.group("registry");
    check.equal(0, Natives.createWinRegKey(KEY, true), "createWinRegKey");
    check.equal(0, Natives.createWinRegKey(KEY.toLowerCase(), true), "createWinRegKey of an existing key");
    check.equal(0, Natives.createWinRegKey(KEY, false), "createWinRegKey in the 32-bit view");
    String text = "a\u0000b \uD83D\uDE00 \u00fc\u4e2d";
    Natives.setWinRegStringValue(KEY, "Text", text, true);
    check.equal(text, Natives.getWinRegStringValue(3, KEY, "text", true), "NUL and non-BMP text round-trip");
    Natives.setWinRegStringValue(KEY, "Empty", "", true);
    check.equal("", Natives.getWinRegStringValue(3, KEY, "Empty", true), "an empty string");
    Natives.setWinRegStringValue(KEY, "Null", null, true);
    check.equal("", Natives.getWinRegStringValue(3, KEY, "Null", true), "a null value is empty");
    Natives.setWinRegIntValue(KEY, "Port", 8849, true);
    Natives.setWinRegIntValue(KEY, "Port", 32, false);
    check.equal(8849, Natives.getWinRegIntValue(KEY, "PORT", true), "an integer in the 64-bit view");
    check.equal(32, Natives.getWinRegIntValue(KEY, "Port", false), "an integer in the 32-bit view");
    check.equal(32, Natives.getWinRegIntValue("SOFTWARE\\WOW6432Node\\Zorvane\\Harness", "Port", true),
        "the 32-bit view is SOFTWARE\\WOW6432Node");
    Natives.deleteWinRegValue(KEY, "port", true);
    check.equal(0, Natives.getWinRegIntValue(KEY, "Port", true), "a deleted value reads 0");
    check.equal(32, Natives.getWinRegIntValue(KEY, "Port", false), "the other view keeps its value");
    Natives.deleteWinRegValue("SOFTWARE\\Missing", "Port", true);
    check.equal(null, Natives.getWinRegStringValue(3, KEY, "missing", true), "a missing value");
    check.equal(null, Natives.getWinRegStringValue(3, "SOFTWARE\\Missing", "x", true), "a missing key");
    check.equal(0, Natives.getWinRegIntValue("SOFTWARE\\Missing", "x", true), "a missing key's integer");
    check.equal(null, Natives.getWinRegStringValue(4, KEY, "Text", true), "root code 4");
    check.equal(null, Natives.getWinRegStringValue(2, KEY, "Text", true), "another root is another store");
    check.equal(null, Natives.getWinRegStringValue(3, null, null, true), "null key and name: the root's default");
    Natives.setWinRegStringValue(KEY, "long", "x".repeat(16384), true);
    check.equal(null, Natives.getWinRegStringValue(3, KEY, "long", true), "a value over 32768 bytes");
    Natives.setWinRegStringValue(KEY, "fits", "x".repeat(16383), true);
    check.equal("x".repeat(16383), Natives.getWinRegStringValue(3, KEY, "fits", true), "a value of 32768 bytes");
    Natives.setWinRegStringValue("SOFTWARE\\Missing", "x", "y", true);
    check.equal(null, Natives.getWinRegStringValue(3, "SOFTWARE\\Missing", "x", true), "no value in a missing key");
  }
}
