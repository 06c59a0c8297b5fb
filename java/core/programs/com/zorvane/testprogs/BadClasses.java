package com.zorvane.testprogs;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;

/**
 * Hands the JVM bad class bytes through JNI DefineClass (JniTestLib), each
 * followed by a good class, and prints what the JVM made of every one:
 * bytes that are no class file, a truncated class, a method with an
 * undefined opcode, a class without a name, one without a name whose pool
 * holds a constant of an unknown kind.
 */
public final class BadClasses {
    public static void main(String[] args) throws Exception {
        byte[] victim = bytesOf(Victim.class);
        define("junk", "app/Junk", new byte[] {'N', 'O', 'T', ' ', 'A', ' ', 'C', 'L', 'A', 'S', 'S'});
        good(1);
        byte[] truncated = new byte[victim.length / 2];
        System.arraycopy(victim, 0, truncated, 0, truncated.length);
        define("truncated", "com/zorvane/testprogs/BadClasses$Victim", truncated);
        good(2);
        define("undefined opcode", "com/zorvane/testprogs/BadClasses$Victim", withUndefinedOpcode(victim));
        good(3);
        define("no name", null, victim);
        good(4);
        byte[] unknownConstant = victim.clone();
        unknownConstant[10] = 19;
        define("no name, unknown constant", null, unknownConstant);
        good(5);
    }

    static void define(String what, String name, byte[] bytes) {
        try {
            Class<?> c = JniTestLib.defineClass(name, new ClassLoader(BadClasses.class.getClassLoader()) { }, bytes);
            System.out.println(what + ": defined " + c.getName());
            java.lang.reflect.Method value = c.getDeclaredMethod("value");
            value.setAccessible(true);
            System.out.println(what + ": value " + value.invoke(null));
        } catch (Throwable t) {
            Throwable cause = t instanceof java.lang.reflect.InvocationTargetException ? t.getCause() : t;
            System.out.println(what + ": " + cause.getClass().getName());
        }
    }

    static void good(int n) throws Exception {
        Class<?> c = Class.forName("com.zorvane.testprogs.BadClasses$Good" + n);
        System.out.println("good " + c.getName() + " " + c.getDeclaredMethod("value").invoke(null));
    }

    // value() returns 12345 through "sipush 12345; ireturn": the sipush
    // becomes the undefined opcode 203.
    static byte[] withUndefinedOpcode(byte[] bytes) {
        byte[] copy = bytes.clone();
        for (int i = 0; i + 3 < copy.length; i++) {
            if ((copy[i] & 0xFF) == 0x11 && (copy[i + 1] & 0xFF) == 0x30 && (copy[i + 2] & 0xFF) == 0x39
                    && (copy[i + 3] & 0xFF) == 0xAC) {
                copy[i] = (byte) 203;
                return copy;
            }
        }
        throw new IllegalStateException("no sipush 12345 found");
    }

    static byte[] bytesOf(Class<?> c) throws Exception {
        String resource = "/" + c.getName().replace('.', '/') + ".class";
        try (InputStream in = c.getResourceAsStream(resource)) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[4096];
            int n;
            while ((n = in.read(buffer)) > 0) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }

    static final class Victim {
        static int value() {
            return 12345;
        }
    }

    static final class Good1 {
        static int value() {
            return 1;
        }
    }

    static final class Good2 {
        static int value() {
            return 2;
        }
    }

    static final class Good3 {
        static int value() {
            return 3;
        }
    }

    static final class Good4 {
        static int value() {
            return 4;
        }
    }

    static final class Good5 {
        static int value() {
            return 5;
        }
    }
}
