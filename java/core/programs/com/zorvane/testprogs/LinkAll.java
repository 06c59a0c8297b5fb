package com.zorvane.testprogs;

import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Loads and links every class of the jars named on the command line through
 * one class loader over all of them ({@code Class.forName(name, false,
 * loader)}, then {@code getDeclaredMethods()}), in jar order, and prints one
 * line per class: its number of declared methods, or the error it gave.
 */
public final class LinkAll {
    public static void main(String[] args) throws Exception {
        URL[] urls = new URL[args.length];
        for (int i = 0; i < args.length; i++) {
            urls[i] = new File(args[i]).toURI().toURL();
        }
        URLClassLoader loader = new URLClassLoader(urls, LinkAll.class.getClassLoader());
        int linked = 0;
        int failed = 0;
        for (String jar : args) {
            for (String name : classNames(jar)) {
                try {
                    Class<?> c = Class.forName(name, false, loader);
                    System.out.println(name + " methods=" + c.getDeclaredMethods().length);
                    linked++;
                } catch (Throwable t) {
                    System.out.println(name + " error=" + t.getClass().getName() + ": " + t.getMessage());
                    failed++;
                }
            }
        }
        System.out.println("linked=" + linked + " failed=" + failed);
    }

    /** The names of the classes of a jar, in jar order (no module-info, nothing under META-INF). */
    public static List<String> classNames(String jar) throws Exception {
        List<String> names = new ArrayList<String>();
        try (JarFile file = new JarFile(jar)) {
            Enumeration<JarEntry> entries = file.entries();
            while (entries.hasMoreElements()) {
                String entry = entries.nextElement().getName();
                if (!entry.endsWith(".class") || entry.startsWith("META-INF/") || entry.endsWith("module-info.class")) {
                    continue;
                }
                names.add(entry.substring(0, entry.length() - 6).replace('/', '.'));
            }
        }
        return names;
    }
}
