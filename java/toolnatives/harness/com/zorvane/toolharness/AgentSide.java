package com.zorvane.toolharness;

import com.zorvane.Natives;
import java.io.File;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.Enumeration;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Run in a JVM with the agent (the harness starts it): checks that
 * validateStartupOptions leaves the running agent's options and mode words as
 * they are, prints "options ok" or what differed; with a jar and the agent's
 * tmpdir as second and third arguments, hands the runtime's Callback class
 * and every class of the jar to retransformClass and links what
 * comes back in a loader of its own (the JVM runs with -Xverify:all), and
 * prints "retransform <classes> <transformed> <linked> <rejected by the
 * verifier> <first rejection>";
 * then "ready <pid>", and waits until the file named by its first argument
 * exists (at most ten minutes).
 */
public final class AgentSide {
  public static void main(String[] args) throws Exception {
    Class<?> callback = Class.forName("com.zorvane.runtime.Callback");
    Method capabilities = callback.getMethod("getCapabilities");
    Method status = callback.getMethod("getStatus");
    Method period = callback.getMethod("getTelemetryPeriodMs");
    String before = capabilities.invoke(null) + "/" + status.invoke(null) + "/" + period.invoke(null);
    String valid = Natives.validateStartupOptions("sampling,telemetryperiod=5,disableall,port=10001");
    String invalid = Natives.validateStartupOptions("tracing,sampling");
    String after = capabilities.invoke(null) + "/" + status.invoke(null) + "/" + period.invoke(null);
    boolean ok = valid.isEmpty() && !invalid.isEmpty() && before.equals(after);
    System.out.println(ok ? "options ok" : "options differ: [" + valid + "] [" + invalid + "] " + before + " " + after);
    if (args.length > 2) retransformJar(args[1], args[2]);
    System.out.println("ready " + ProcessHandle.current().pid());
    System.out.flush();
    File stop = new File(args[0]);
    long end = System.currentTimeMillis() + 600000;
    while (!stop.exists() && System.currentTimeMillis() < end) {
      Thread.sleep(20);
    }
  }

  /**
   * Defines the classes of the jar, the transformed ones from their new
   * bytes, so that a class and the classes it uses share one loader (a
   * static field of the class's type holding a subclass must verify).
   */
  private static final class JarLoader extends ClassLoader {
    private final JarFile jar;
    private final Map<String, byte[]> transformedBytes;

    JarLoader(JarFile jar, Map<String, byte[]> transformedBytes) {
      super(null);
      this.jar = jar;
      this.transformedBytes = transformedBytes;
    }

    @Override
    protected Class<?> findClass(String className) throws ClassNotFoundException {
      byte[] bytes = transformedBytes.get(className);
      if (bytes == null) {
        JarEntry entry = jar.getJarEntry(className.replace('.', '/') + ".class");
        if (entry == null) throw new ClassNotFoundException(className);
        try {
          bytes = jar.getInputStream(entry).readAllBytes();
        } catch (java.io.IOException e) {
          throw new ClassNotFoundException(className, e);
        }
      }
      return defineClass(className, bytes, 0, bytes.length);
    }
  }

  /** Defines one class from given bytes; everything else comes from the parent. */
  private static final class OneClassLoader extends ClassLoader {
    private final String name;
    private final byte[] bytes;

    OneClassLoader(ClassLoader parent, String name, byte[] bytes) {
      super(parent);
      this.name = name;
      this.bytes = bytes;
    }

    @Override
    protected Class<?> loadClass(String className, boolean resolve) throws ClassNotFoundException {
      synchronized (getClassLoadingLock(className)) {
        if (className.equals(name)) {
          Class<?> c = findLoadedClass(className);
          if (c == null) c = defineClass(className, bytes, 0, bytes.length);
          if (resolve) resolveClass(c);
          return c;
        }
        return super.loadClass(className, resolve);
      }
    }
  }

  private static int classes;
  private static int transformed;
  private static int linked;
  private static int rejected;
  private static String failure = "-";

  /** One class through retransformClass; the new bytes are kept for linking. */
  private static byte[] retransformOne(String internal, byte[] original) {
    classes++;
    byte[] bytes = Natives.retransformClass(internal, original);
    if (bytes != null) transformed++;
    return bytes;
  }

  /** What comes back, through the verifier. */
  private static void link(String name, ClassLoader loader) {
    // Initialising links the class, so the verifier sees every method;
    // errors other than the verifier's and the class-format check come from
    // running the class outside its application and do not count.
    try {
      Class.forName(name, true, loader);
      linked++;
    } catch (VerifyError | ClassFormatError e) {
      rejected++;
      if (failure.equals("-")) failure = name + ": " + e;
    } catch (Throwable t) {
      linked++;
    }
  }

  private static void retransformJar(String jar, String tmpDir) throws Exception {
    try (JarFile file = new JarFile(jar)) {
      // The runtime's Callback class, from the archive the agent extracted
      // below its tmpdir: the transformer rewrites it on this JVM.
      List<Path> archives;
      try (Stream<Path> found = Files.walk(Path.of(tmpDir))) {
        archives = found.filter(p -> p.toString().endsWith(".jar")).collect(Collectors.toList());
      }
      for (Path archive : archives) {
        try (JarFile runtime = new JarFile(archive.toFile())) {
          JarEntry callback = runtime.getJarEntry("com/zorvane/runtime/Callback.class");
          if (callback != null) {
            byte[] bytes = retransformOne("com/zorvane/runtime/Callback", runtime.getInputStream(callback).readAllBytes());
            if (bytes != null) {
              link("com.zorvane.runtime.Callback", new OneClassLoader(null, "com.zorvane.runtime.Callback", bytes));
            }
          }
        }
      }
      Map<String, byte[]> transformedBytes = new HashMap<>();
      for (Enumeration<JarEntry> entries = file.entries(); entries.hasMoreElements(); ) {
        JarEntry entry = entries.nextElement();
        String path = entry.getName();
        if (!path.endsWith(".class") || path.contains("-")) continue;
        String internal = path.substring(0, path.length() - ".class".length());
        byte[] bytes = retransformOne(internal, file.getInputStream(entry).readAllBytes());
        if (bytes != null) transformedBytes.put(internal.replace('/', '.'), bytes);
      }
      JarLoader loader = new JarLoader(file, transformedBytes);
      for (String name : transformedBytes.keySet()) link(name, loader);
    }
    System.out.println("retransform " + classes + " " + transformed + " " + linked + " " + rejected + " " + failure);
    // A class cut short inside its constant pool.
    byte[] broken = {(byte) 0xCA, (byte) 0xFE, (byte) 0xBA, (byte) 0xBE, 0, 0, 0, 52, 0, 9, 1, 0, 5, 'a'};
    try {
      System.out.println("broken returned " + java.util.Arrays.toString(Natives.retransformClass("zor/Broken", broken)));
    } catch (RuntimeException e) {
      System.out.println("broken threw " + e.getMessage());
    }
  }
}
