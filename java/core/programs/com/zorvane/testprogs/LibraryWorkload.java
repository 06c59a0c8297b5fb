package com.zorvane.testprogs;

import java.io.File;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.Arrays;

/**
 * Links every class of the jars given (as LinkAll does), then runs a few
 * methods of commons-lang3 and guava through reflection and the methods of
 * ProbeTargets, printing their results.
 */
public final class LibraryWorkload {
    private LibraryWorkload() {
    }

    static Object call(ClassLoader loader, String className, String method, Class<?>[] types, Object... args)
            throws Exception {
        Method m = Class.forName(className, true, loader).getMethod(method, types);
        return m.invoke(null, args);
    }

    public static void main(String[] args) throws Exception {
        LinkAll.main(args);
        URL[] urls = new URL[args.length];
        for (int i = 0; i < args.length; i++) {
            urls[i] = new File(args[i]).toURI().toURL();
        }
        ClassLoader loader = new URLClassLoader(urls, LibraryWorkload.class.getClassLoader());
        System.out.println("capitalize " + call(loader, "org.apache.commons.lang3.StringUtils", "capitalize",
                new Class<?>[] {String.class}, "probe"));
        System.out.println("abbreviate " + call(loader, "org.apache.commons.lang3.StringUtils", "abbreviate",
                new Class<?>[] {String.class, int.class}, "a long text to shorten", 10));
        try {
            call(loader, "org.apache.commons.lang3.Validate", "notBlank", new Class<?>[] {CharSequence.class,
                String.class, Object[].class}, " ", "blank %s", new Object[] {"text"});
        } catch (java.lang.reflect.InvocationTargetException e) {
            System.out.println("notBlank threw " + e.getCause());
        }
        Object list = call(loader, "com.google.common.collect.ImmutableList", "of",
                new Class<?>[] {Object.class, Object.class, Object.class}, "c", "a", "b");
        Object sorted = call(loader, "com.google.common.collect.ImmutableList", "sortedCopyOf",
                new Class<?>[] {Iterable.class}, list);
        System.out.println("sorted " + sorted);
        Object joiner = call(loader, "com.google.common.base.Joiner", "on", new Class<?>[] {String.class}, "+");
        System.out.println("joined " + Class.forName("com.google.common.base.Joiner", false, loader)
                .getMethod("join", Iterable.class).invoke(joiner,
                Arrays.asList(1, 2, 3)));
        Object hash = call(loader, "com.google.common.hash.Hashing", "sha256", new Class<?>[0]);
        Object code = Class.forName("com.google.common.hash.HashFunction", false, loader)
                .getMethod("hashUnencodedChars", CharSequence.class).invoke(hash, "probe");
        System.out.println("sha256 " + code);
        ProbeTargets.runAll();
    }
}
