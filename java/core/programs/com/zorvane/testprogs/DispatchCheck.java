package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Run under the agent: drives the dispatch, utility, reflection and
 * process-exit natives of Callback and checks what each gives against what
 * Java itself knows. Prints "ok <what>" or "FAILED <what>" per check, the
 * values the test compares with the outside ("pid=", "host=", ...), and
 * "checks done" at the end. With the argument "gc" it only prints what
 * forceGarbageCollectionJvmti returns.
 */
public final class DispatchCheck {
    static int failed;

    static void check(boolean ok, String what) {
        if (!ok) failed++;
        System.out.println((ok ? "ok " : "FAILED ") + what);
    }

    interface Action {
        Object run() throws Exception;
    }

    static void refused(Class<? extends Throwable> type, String message, Action action, String what) {
        Throwable thrown = null;
        try {
            action.run();
        } catch (Throwable t) {
            thrown = t;
        }
        check(thrown != null && thrown.getClass() == type && (message == null || message.equals(thrown.getMessage())),
                what + " -> " + (thrown == null ? "nothing" : thrown.getClass().getName() + ": " + thrown.getMessage()));
    }

    /** Members that only reflection without access checks reaches. */
    static final class Target {
        private static int staticInt = 42;
        private static String staticText = "static";
        private long instanceLong = 7L;
        private Object instanceObject;
        private int instanceInt = 3;
        private String instanceText = "text";

        private static String hello() {
            return "hello";
        }

        private String echo(Object o) {
            return "echo " + o;
        }

        private void nothing() {}

        private static void staticNothing() {}

        private String greet(String who) {
            return "hi " + who;
        }

        private String count(int n) {
            return "n=" + n;
        }

        private static String twoArgs(String a, String b) {
            return a + b;
        }
    }

    static class Base {
        static String baseStatic = "base";
        private long baseLong = 11L;

        private Object baseMethod() {
            return "base method";
        }
    }

    static final class Sub extends Base {}

    static final class Other {
        private long otherLong = 5L;
    }

    /** Loaded by a loader of its own, so that it can be unloaded. */
    static final class Unloadable {
        static int value = 9;
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("gc")) {
            System.out.println("forceGarbageCollectionJvmti=" + Callback.forceGarbageCollectionJvmti());
            return;
        }
        dispatch();
        environment();
        reflection();
        utilities();
        exitListeners();
        System.out.println("failed=" + failed);
        System.out.println("checks done");
    }

    static void dispatch() throws Exception {
        System.out.println("pid=" + Callback.dispatchLong("d_getPid"));
        check(Callback.dispatchLong("d_getPid") == ProcessHandle.current().pid(), "d_getPid is the process id");
        check(Callback.dispatchLong("d_getSystemCpuTimeNs") > 0, "d_getSystemCpuTimeNs");
        check(Callback.dispatchLong("_socket_timeout_ms") == 1234, "_socket_timeout_ms given");
        check(Callback.dispatchLong("_tele_sample_threshold_ms") == -1, "_tele_sample_threshold_ms not given");
        check(Callback.dispatchLong("_no_http") == 1, "_no_http given");
        check(Callback.dispatchLong("_no_gc_pause_counter") == 0, "_no_gc_pause_counter not given");
        refused(RuntimeException.class, "unexpected dispatch key 'd_get_env'", () -> Callback.dispatchLong("d_get_env"),
                "dispatchLong has its own keys");
        refused(RuntimeException.class, "unexpected dispatch key 'd_getPid'",
                () -> Callback.dispatchNullable("d_getPid", null), "dispatchNullable has its own keys");
        refused(RuntimeException.class, "unexpected dispatch key ''", () -> Callback.dispatchLong(null), "null key");

        String[] commandLine = (String[]) Callback.dispatchNullable("d_command_line", null);
        byte[] raw = Files.readAllBytes(Paths.get("/proc/self/cmdline"));
        List<String> expected = new ArrayList<String>();
        int start = 0;
        for (int i = 0; i < raw.length; i++) {
            if (raw[i] == 0) {
                expected.add(new String(raw, start, i - start, StandardCharsets.UTF_8));
                start = i + 1;
            }
        }
        check(Arrays.asList(commandLine).equals(expected), "d_command_line is /proc/self/cmdline: "
                + Arrays.toString(commandLine));
        check(System.getProperty("user.name").equals(Callback.dispatchNullable("d_process_owner", null)),
                "d_process_owner is the user");
        check("win64".equals(Callback.dispatchNullable("d_get_platform", null)), "d_get_platform");
        System.out.println("host=" + Callback.dispatchNullable("d_getHostName", null));
        check(((String[]) Callback.dispatchNullable("d_bc_env_keys_and_values", null)).length == 0,
                "the agent under its own name does not chain");
        String toolOptions = (String) Callback.dispatchNullable("d_get_env", new String[] {"JAVA_TOOL_OPTIONS"});
        check(Callback.dispatchNullable("d_setJavaToolOptionsWithAgent", null) == null
                && Callback.dispatchNullable("d_setJavaToolOptionsWithoutAgent", new String[] {"ignored"}) == null
                && toolOptions.equals(Callback.dispatchNullable("d_get_env", new String[] {"JAVA_TOOL_OPTIONS"})),
                "JAVA_TOOL_OPTIONS stays as it is");
        check(Callback.dispatchNullable("d_clear_charts", null) == null, "d_clear_charts returns null");
    }

    static void environment() {
        check(Callback.dispatchNullable("d_set_env", new String[] {"ZOR_DISPATCH_TEST", "v1 \u00fc"}) == null,
                "d_set_env returns null");
        check("v1 \u00fc".equals(Callback.dispatchNullable("d_get_env", new String[] {"ZOR_DISPATCH_TEST"})),
                "d_set_env round-trips through d_get_env");
        check("".equals(Callback.dispatchNullable("d_get_env", new String[] {"ZOR_DISPATCH_UNSET"})),
                "an unset variable is empty");
        refused(RuntimeException.class, "expected: key", () -> Callback.dispatchNullable("d_get_env", null),
                "d_get_env with null arguments");
        refused(RuntimeException.class, "expected: key",
                () -> Callback.dispatchNullable("d_get_env", new String[] {"a", "b"}), "d_get_env with two");
        refused(RuntimeException.class, "key must not be empty",
                () -> Callback.dispatchNullable("d_get_env", new String[] {""}), "d_get_env with an empty name");
        refused(RuntimeException.class, "expected: key value",
                () -> Callback.dispatchNullable("d_set_env", new String[] {"a"}), "d_set_env with one");
        refused(RuntimeException.class, "key must not be empty",
                () -> Callback.dispatchNullable("d_set_env", new String[] {"", "x"}), "d_set_env with an empty name");
    }

    static void reflection() {
        Class<?> t = Target.class;
        long staticInt = Callback.getFieldId(t, "staticInt", "I", true);
        check(Callback.getFieldIntValue(t, null, staticInt) == 42, "a private static read with a null object");
        long staticText = Callback.getFieldId(t, "staticText", "Ljava/lang/String;", true);
        check("static".equals(Callback.getFieldObjectValue(t, null, staticText)), "a static object field");
        Callback.setFieldObjectValue(t, null, staticText, "changed");
        check("changed".equals(Target.staticText), "setFieldObjectValue of a static");
        Target target = new Target();
        long instanceLong = Callback.getFieldId(t, "instanceLong", "J", false);
        check(Callback.getFieldLongValue(t, target, instanceLong) == 7L, "an instance long field");
        check(Callback.getFieldLongValue(null, target, instanceLong) == 7L, "an instance field needs no class");
        long instanceObject = Callback.getFieldId(t, "instanceObject", "Ljava/lang/Object;", false);
        Callback.setFieldObjectValue(t, target, instanceObject, "set");
        check("set".equals(target.instanceObject), "setFieldObjectValue of an instance field");
        long hello = Callback.getMethodID(t, "hello", "()Ljava/lang/String;", true);
        check("hello".equals(Callback.callObjectMethod0(t, null, hello)), "callObjectMethod0 of a private static");
        long echo = Callback.getMethodID(t, "echo", "(Ljava/lang/Object;)Ljava/lang/String;", false);
        check("echo 5".equals(Callback.callObjectMethod1(t, target, echo, 5)), "callObjectMethod1 of an instance");

        refused(NoSuchFieldError.class, null, () -> Callback.getFieldId(t, "missing", "I", true), "a missing field");
        refused(NoSuchMethodError.class, null, () -> Callback.getMethodID(t, "missing", "()V", false),
                "a missing method");
        refused(NullPointerException.class, "class is null", () -> Callback.getFieldIntValue(null, null, staticInt),
                "a static field without a class");
        refused(NullPointerException.class, "class is null", () -> Callback.callObjectMethod0(null, null, hello),
                "a static method without a class");
        refused(NullPointerException.class, "class is null", () -> {
            Callback.setFieldObjectValue(null, null, staticText, "x");
            return null;
        }, "a static field set without a class");
        refused(NullPointerException.class, "class is null", () -> Callback.getFieldId(null, "a", "I", true),
                "a field lookup without a class");
        refused(NullPointerException.class, "name is null", () -> Callback.getMethodID(t, null, "()V", true),
                "a method lookup without a name");
        refused(IllegalArgumentException.class, "field id is 0", () -> Callback.getFieldIntValue(t, null, 0),
                "a zero field id");
        refused(IllegalArgumentException.class, "method id is 0", () -> Callback.callObjectMethod1(t, target, 0, 1),
                "a zero method id");
        refused(IllegalStateException.class, "", () -> {
            Callback.throwException(IllegalStateException.class);
            return null;
        }, "throwException of a Throwable");
        refused(IllegalArgumentException.class, "not a Throwable: java.lang.String", () -> {
            Callback.throwException(String.class);
            return null;
        }, "throwException of a non-Throwable");
        refused(NullPointerException.class, "class is null", () -> {
            Callback.throwException(null);
            return null;
        }, "throwException of null");

        misusedIds();
        unloadedClass();

        check(Callback.findLoadedClass("java.lang.String") == String.class, "findLoadedClass of java.lang.String");
        check(Callback.findLoadedClass("java/lang/String") == null, "findLoadedClass takes no internal name");
        check(Callback.findLoadedClass("int[]") == int[].class, "findLoadedClass of an array class");
        check(Callback.findLoadedClass(DispatchCheck.class.getName()) == DispatchCheck.class,
                "findLoadedClass of an application class");
        check(Callback.findLoadedClass("no.such.Clazz") == null, "findLoadedClass of an unknown name");
    }

    static final String TARGET = Target.class.getName();

    /**
     * Ids used the way JNI cannot check, each of which used to crash the
     * JVM: each is refused with the exception a caller can handle, and the
     * sound uses go on working.
     */
    static void misusedIds() {
        Class<?> t = Target.class;
        Target target = new Target();
        long staticInt = Callback.getFieldId(t, "staticInt", "I", true);
        long staticText = Callback.getFieldId(t, "staticText", "Ljava/lang/String;", true);
        long instanceLong = Callback.getFieldId(t, "instanceLong", "J", false);
        long instanceInt = Callback.getFieldId(t, "instanceInt", "I", false);
        long instanceText = Callback.getFieldId(t, "instanceText", "Ljava/lang/String;", false);
        long hello = Callback.getMethodID(t, "hello", "()Ljava/lang/String;", true);
        long echo = Callback.getMethodID(t, "echo", "(Ljava/lang/Object;)Ljava/lang/String;", false);
        long nothing = Callback.getMethodID(t, "nothing", "()V", false);
        long staticNothing = Callback.getMethodID(t, "staticNothing", "()V", true);
        long greet = Callback.getMethodID(t, "greet", "(Ljava/lang/String;)Ljava/lang/String;", false);
        long count = Callback.getMethodID(t, "count", "(I)Ljava/lang/String;", false);
        long twoArgs = Callback.getMethodID(t, "twoArgs", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                true);
        long constructor = Callback.getMethodID(t, "<init>", "()V", false);
        Class<?> iae = IllegalArgumentException.class;
        Object[][] cases = {
            // primitive classes have no members
            {NoSuchFieldError.class, "value (int is a primitive class)",
                (Action) () -> Callback.getFieldId(int.class, "value", "I", false), "a field of int.class"},
            {NoSuchFieldError.class, "x (void is a primitive class)",
                (Action) () -> Callback.getFieldId(void.class, "x", "I", true), "a field of void.class"},
            {NoSuchMethodError.class, "hashCode()I (int is a primitive class)",
                (Action) () -> Callback.getMethodID(int.class, "hashCode", "()I", false), "a method of int.class"},
            {NoSuchMethodError.class, "toString()Ljava/lang/String; (void is a primitive class)",
                (Action) () -> Callback.getMethodID(void.class, "toString", "()Ljava/lang/String;", true),
                "a method of void.class"},
            // static against instance
            {iae, "static field staticInt takes a null object",
                (Action) () -> Callback.getFieldIntValue(t, target, staticInt), "a static field read on an object"},
            {iae, "instance field instanceLong needs an object",
                (Action) () -> Callback.getFieldLongValue(t, null, instanceLong), "an instance field read as static"},
            {iae, "static method hello()Ljava/lang/String; takes a null object",
                (Action) () -> Callback.callObjectMethod0(t, target, hello), "a static method called on an object"},
            {iae, "instance method echo(Ljava/lang/Object;)Ljava/lang/String; needs an object",
                (Action) () -> Callback.callObjectMethod1(t, null, echo, "x"), "an instance method called as static"},
            // the object or class of another class
            {iae, "instanceLong is a field of " + TARGET + ", not of " + Other.class.getName(),
                (Action) () -> Callback.getFieldLongValue(t, new Other(), instanceLong), "an object of another class"},
            {iae, "staticInt is a field of " + TARGET + ", not of java.lang.String",
                (Action) () -> Callback.getFieldIntValue(String.class, null, staticInt), "a static via another class"},
            {iae, "echo(Ljava/lang/Object;)Ljava/lang/String; is a method of " + TARGET + ", not of java.lang.String",
                (Action) () -> Callback.callObjectMethod1(t, "a string", echo, "x"), "a method on another class"},
            {iae, "hello()Ljava/lang/String; is a method of " + TARGET + ", not of java.lang.String",
                (Action) () -> Callback.callObjectMethod0(String.class, null, hello), "a static method via another"},
            // the accessor against the type
            {iae, "field instanceInt is not an object field",
                (Action) () -> Callback.getFieldObjectValue(t, target, instanceInt), "an int field read as an object"},
            {iae, "field staticText is not an int field",
                (Action) () -> Callback.getFieldIntValue(t, null, staticText), "an object field read as an int"},
            {iae, "field instanceInt is not a long field",
                (Action) () -> Callback.getFieldLongValue(t, target, instanceInt), "an int field read as a long"},
            {iae, "field instanceInt is not an object field", (Action) () -> {
                Callback.setFieldObjectValue(t, target, instanceInt, "x");
                return null;
            }, "an object stored into an int field"},
            {iae, "a [I does not fit field staticText of type java.lang.String", (Action) () -> {
                Callback.setFieldObjectValue(t, null, staticText, new int[0]);
                return null;
            }, "an int[] stored into a String field"},
            {iae, "a java.lang.Integer does not fit field instanceText of type java.lang.String", (Action) () -> {
                Callback.setFieldObjectValue(t, target, instanceText, 5);
                return null;
            }, "an Integer stored into a String field"},
            // calls the method does not take
            {iae, "method nothing()V returns no object",
                (Action) () -> Callback.callObjectMethod0(t, target, nothing), "a void method"},
            {iae, "method staticNothing()V returns no object",
                (Action) () -> Callback.callObjectMethod0(t, null, staticNothing), "a static void method"},
            {iae, "method <init>()V returns no object",
                (Action) () -> Callback.callObjectMethod0(t, target, constructor), "a constructor"},
            {iae, "method echo(Ljava/lang/Object;)Ljava/lang/String; takes 1 argument, not 0",
                (Action) () -> Callback.callObjectMethod0(t, target, echo), "a method of one, called with none"},
            {iae, "method twoArgs(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String; takes 2 arguments, not 1",
                (Action) () -> Callback.callObjectMethod1(t, null, twoArgs, "a"), "a method with two, called with one"},
            {iae, "the parameter of method count(I)Ljava/lang/String; takes no object",
                (Action) () -> Callback.callObjectMethod1(t, target, count, 5), "an object for an int parameter"},
            {iae, "a [I does not fit the parameter of method greet(Ljava/lang/String;)Ljava/lang/String; of type "
                + "java.lang.String",
                (Action) () -> Callback.callObjectMethod1(t, target, greet, new int[0]), "an int[] for a String"},
            // ids that no lookup handed out
            {iae, "unknown field id 12345: not handed out by getFieldId",
                (Action) () -> Callback.getFieldIntValue(t, null, 12345L), "a made-up field id"},
            {iae, "unknown method id 3735928559: not handed out by getMethodID",
                (Action) () -> Callback.callObjectMethod0(t, null, 0xdeadbeefL), "a made-up method id"},
            {iae, "unknown field id " + hello + ": not handed out by getFieldId",
                (Action) () -> Callback.getFieldObjectValue(t, null, hello), "a method id as a field id"},
            {iae, "unknown method id " + staticText + ": not handed out by getMethodID",
                (Action) () -> Callback.callObjectMethod0(t, null, staticText), "a field id as a method id"},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            Class<? extends Throwable> type = (Class<? extends Throwable>) c[0];
            refused(type, (String) c[1], (Action) c[2], "refused: " + c[3]);
        }

        // The sound uses still work, also through subclasses and with null.
        check(Callback.getFieldId(t, "staticInt", "I", true) == staticInt, "a second lookup gives the same id");
        check(Callback.getFieldIntValue(t, null, staticInt) == 42, "a static int after the refusals");
        check(Callback.getFieldIntValue(t, target, instanceInt) == 3, "an instance int");
        Callback.setFieldObjectValue(t, target, instanceText, "new");
        Callback.setFieldObjectValue(t, null, staticText, null);
        check("new".equals(target.instanceText) && Target.staticText == null, "a String and a null stored");
        check("hi you".equals(Callback.callObjectMethod1(t, target, greet, "you")), "a String for a String");
        check("hi null".equals(Callback.callObjectMethod1(t, target, greet, null)), "null for a String");
        check("echo [1]".equals(Callback.callObjectMethod1(t, target, echo, Arrays.asList(1))), "a List for an Object");
        long baseLong = Callback.getFieldId(Sub.class, "baseLong", "J", false);
        check(Callback.getFieldLongValue(Base.class, new Sub(), baseLong) == 11L, "a field of the superclass");
        long baseStatic = Callback.getFieldId(Sub.class, "baseStatic", "Ljava/lang/String;", true);
        check("base".equals(Callback.getFieldObjectValue(Sub.class, null, baseStatic)), "a static through a subclass");
        long baseMethod = Callback.getMethodID(Base.class, "baseMethod", "()Ljava/lang/Object;", false);
        check("base method".equals(Callback.callObjectMethod0(Sub.class, new Sub(), baseMethod)),
                "a method on an object of a subclass");
        long otherLong = Callback.getFieldId(Other.class, "otherLong", "J", false);
        check(Callback.getFieldLongValue(Other.class, new Other(), otherLong) == 5L, "a field of another class");
        check(Callback.getFieldLongValue(t, target, instanceLong) == 7L, "the first class's field still");
        System.out.println("ids " + (otherLong == instanceLong ? "shared" : "distinct")
                + " between classes at the same offset");
    }

    static WeakReference<ClassLoader> unloadableLoader;

    static long unloadableId() throws Exception {
        URL classes = DispatchCheck.class.getProtectionDomain().getCodeSource().getLocation();
        URLClassLoader loader = new URLClassLoader(new URL[] {classes}, null);
        Class<?> c = loader.loadClass(Unloadable.class.getName());
        check(c.getClassLoader() == loader, "a class of its own loader");
        long id = Callback.getFieldId(c, "value", "I", true);
        check(Callback.getFieldIntValue(c, null, id) == 9, "a static of a class that can be unloaded");
        unloadableLoader = new WeakReference<ClassLoader>(loader);
        loader.close();
        return id;
    }

    /** The id of a class that is gone is refused, not used. */
    static void unloadedClass() {
        long id;
        try {
            id = unloadableId();
        } catch (Exception e) {
            check(false, "unloadable class: " + e);
            return;
        }
        for (int i = 0; i < 20 && unloadableLoader.get() != null; i++) {
            System.gc();
            Callback.forceGarbageCollectionJvmti();
        }
        if (unloadableLoader.get() != null) {
            System.out.println("class not unloaded: the unloaded id is not tried");
            return;
        }
        System.out.println("class unloaded");
        refused(IllegalArgumentException.class, "the class of field value was unloaded",
                () -> Callback.getFieldIntValue(Object.class, null, id), "refused: the id of an unloaded class");
    }

    static void utilities() {
        check(Callback.getPhase() == 4, "getPhase is live");
        WeakReference<Object> weak = new WeakReference<Object>(new Object());
        check(Callback.forceGarbageCollectionJvmti() && weak.get() == null, "forceGarbageCollectionJvmti collects");
        Callback.excludeThreadFromAsyncSampling();
        long cpu = Callback.getProcessCpuTimeNs(false);
        long kernel = Callback.getProcessCpuTimeNs(true);
        check(cpu > 0 && kernel >= 0 && kernel <= Callback.getProcessCpuTimeNs(false), "process CPU times");
        check(Callback.getProcessID(4321L) == 4321, "getProcessID of a pid is the pid");
        refused(RuntimeException.class, "assertion failed in native code; see agent log for detail",
                () -> Callback.getProcessID(0), "getProcessID(0)");
        check(Callback.getProcessMemoryUsage() > 0 && Callback.getProcessPhysicalMemoryUsage() > 0, "memory");
        long t1 = Callback.getTimeNsForTracing();
        check(Callback.getTimeNsForTracing() >= t1, "tracing clock");
        long up = Callback.getUptimeMs();
        check(up > 0 && up < 600000, "uptime " + up);
        Callback.correctUptimeMs(up + 100000);
        check(Callback.getUptimeMs() >= up + 100000, "correctUptimeMs moves the clock forward");
        // An etalon at the end of the range: the clock saturates far ahead
        // (more than a century) and never goes back.
        Callback.correctUptimeMs(Long.MAX_VALUE);
        long far = Callback.getUptimeMs();
        check(far > up + 100L * 365 * 24 * 3600 * 1000, "correctUptimeMs(Long.MAX_VALUE) saturates " + far);
        Callback.correctUptimeMs(Long.MIN_VALUE);
        Callback.correctUptimeMs(Long.MAX_VALUE);
        check(Callback.getUptimeMs() >= far, "the uptime never goes back");
        check(Callback.getTelemetryPeriodMs() == 250, "getTelemetryPeriodMs is the option");
        check(!Callback.shouldSkipThread(), "the main thread is not skipped");
    }

    /** A process that ends when its standard input is closed. */
    static Process gated() throws Exception {
        return new ProcessBuilder("cat").redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
    }

    static int[] pollExited(int ints) throws InterruptedException {
        List<Integer> all = new ArrayList<Integer>();
        long end = System.currentTimeMillis() + 20000;
        while (all.size() < ints && System.currentTimeMillis() < end) {
            int[] got = Callback.getExitedProcesses();
            if (got != null) {
                for (int v : got) all.add(v);
            } else {
                Thread.sleep(5);
            }
        }
        int[] result = new int[all.size()];
        for (int i = 0; i < result.length; i++) result[i] = all.get(i);
        return result;
    }

    static void exitListeners() throws Exception {
        check(Callback.getExitedProcesses() == null, "nothing ended: null");
        Process first = gated();
        Process second = gated();
        Callback.registerProcessExitListener(second.pid(), 702);
        Callback.registerProcessExitListener(first.pid(), 701);
        Thread.sleep(100);
        check(Callback.getExitedProcesses() == null, "nothing ended yet: null");
        first.getOutputStream().close();
        first.waitFor();
        Thread.sleep(200);
        second.getOutputStream().close();
        second.waitFor();
        Thread.sleep(200);
        int[] both = Callback.getExitedProcesses();
        // The JVM reaps its children itself: a code is 0 when the watcher read
        // it first, else -1.
        check(both != null && both.length == 4 && both[0] == 701 && both[2] == 702 && (both[1] == 0 || both[1] == -1)
                && (both[3] == 0 || both[3] == -1), "two ended before one poll, in order: " + Arrays.toString(both));
        System.out.println("exit codes " + (both == null ? "none" : both[1] + " " + both[3]));

        Process gone = new ProcessBuilder("true").start();
        gone.waitFor();
        Thread.sleep(50);
        Callback.registerProcessExitListener(gone.pid(), 703);
        check(Arrays.equals(Callback.getExitedProcesses(), new int[] {703, -1}), "a reaped process: at once, -1");

        List<Process> many = new ArrayList<Process>();
        for (int i = 0; i < 50; i++) {
            Process p = gated();
            many.add(p);
            Callback.registerProcessExitListener(p.pid(), 1000 + i);
        }
        for (Process p : many) p.getOutputStream().close();
        int[] all = pollExited(100);
        boolean[] seen = new boolean[50];
        boolean ok = all.length == 100;
        for (int i = 0; ok && i < all.length; i += 2) {
            int id = all[i] - 1000;
            ok = id >= 0 && id < 50 && !seen[id] && (all[i + 1] == 0 || all[i + 1] == -1);
            if (ok) seen[id] = true;
        }
        check(ok, "fifty at once, each once");
        for (Process p : many) p.waitFor();
        check(Callback.getExitedProcesses() == null, "collected: null again");
    }
}
