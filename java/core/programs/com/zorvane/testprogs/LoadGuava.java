package com.zorvane.testprogs;

import java.io.File;
import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Loads and initializes every class of a jar through a class loader of its
 * own and prints "loaded=<classes> failed=<classes> ms=<time>". With "unload"
 * it then drops the loader and calls System.gc() until the loader is gone
 * (at most 30 s), printing "unloaded=true|false".
 *
 * Usage: LoadGuava <jar> [unload]
 */
public final class LoadGuava {
    private LoadGuava() {}

    public static void main(String[] args) throws Exception {
        WeakReference<ClassLoader> loader = loadAll(new File(args[0]));
        if (args.length > 1 && args[1].equals("unload")) {
            System.out.println("unloaded=" + collect(loader));
        }
    }

    /** The names of the classes in a jar. */
    static List<String> classNames(File jar) throws Exception {
        List<String> names = new ArrayList<String>();
        try (JarFile file = new JarFile(jar)) {
            for (Enumeration<JarEntry> e = file.entries(); e.hasMoreElements();) {
                String name = e.nextElement().getName();
                if (name.endsWith(".class") && !name.endsWith("module-info.class") && !name.startsWith("META-INF/")) {
                    names.add(name.substring(0, name.length() - 6).replace('/', '.'));
                }
            }
        }
        return names;
    }

    /** Loads and initializes every class of the jar; the loader is then dropped. */
    static WeakReference<ClassLoader> loadAll(File jar) throws Exception {
        List<String> names = classNames(jar);
        long start = System.nanoTime();
        int loaded = 0;
        int failed = 0;
        try (URLClassLoader loader = new URLClassLoader(new URL[] {jar.toURI().toURL()},
                ClassLoader.getPlatformClassLoader())) {
            for (String name : names) {
                try {
                    Class.forName(name, true, loader);
                    loaded++;
                } catch (Throwable t) {
                    failed++;
                }
            }
            System.out.println("loaded=" + loaded + " failed=" + failed + " ms="
                    + (System.nanoTime() - start) / 1_000_000);
            return new WeakReference<ClassLoader>(loader);
        }
    }

    /** Collects until the loader is gone (at most five minutes), then once more for its classes. */
    static boolean collect(WeakReference<ClassLoader> loader) throws InterruptedException {
        long deadline = System.nanoTime() + 300_000_000_000L;
        while (loader.get() != null && System.nanoTime() < deadline) {
            System.gc();
            Thread.sleep(20);
        }
        System.gc();
        return loader.get() == null;
    }
}
