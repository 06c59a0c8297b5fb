package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.lang.ref.WeakReference;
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

        private static String hello() {
            return "hello";
        }

        private String echo(Object o) {
            return "echo " + o;
        }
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

        check(Callback.findLoadedClass("java.lang.String") == String.class, "findLoadedClass of java.lang.String");
        check(Callback.findLoadedClass("java/lang/String") == null, "findLoadedClass takes no internal name");
        check(Callback.findLoadedClass("int[]") == int[].class, "findLoadedClass of an array class");
        check(Callback.findLoadedClass(DispatchCheck.class.getName()) == DispatchCheck.class,
                "findLoadedClass of an application class");
        check(Callback.findLoadedClass("no.such.Clazz") == null, "findLoadedClass of an unknown name");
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
