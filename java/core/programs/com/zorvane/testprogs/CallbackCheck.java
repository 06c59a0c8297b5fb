package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Run under the agent: prints the native methods that Callback declares (name
 * and descriptor, sorted), the two mode words, the allocation recording
 * settings, what a native that is not available yet does.
 */
public final class CallbackCheck {
    public static void main(String[] args) {
        List<String> natives = new ArrayList<String>();
        for (Method m : Callback.class.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) {
                natives.add(m.getName() + " " + descriptor(m));
            }
        }
        Collections.sort(natives);
        for (String n : natives) {
            System.out.println("native " + n);
        }
        System.out.println("natives=" + natives.size());
        System.out.println("loader=" + Callback.class.getClassLoader());
        System.out.println("capabilities=0x" + Long.toHexString(Callback.getCapabilities()));
        System.out.println("status=0x" + Long.toHexString(Callback.getStatus()));
        System.out.println("allocation.settings=" + Callback.getAllocationRecordingSettingsRecordEach() + " "
                + Callback.getAllocationRecordingSettingsSizeLimit());
        try {
            Callback.dispatchLong("no_such_key");
            System.out.println("dispatchLong returned");
        } catch (RuntimeException e) {
            System.out.println("dispatchLong threw " + e.getClass().getName() + ": " + e.getMessage());
        }
    }

    static String descriptor(Method m) {
        StringBuilder b = new StringBuilder("(");
        for (Class<?> p : m.getParameterTypes()) {
            b.append(type(p));
        }
        return b.append(')').append(type(m.getReturnType())).toString();
    }

    static String type(Class<?> c) {
        if (c.isArray()) {
            return c.getName().replace('.', '/');
        }
        if (c == void.class) return "V";
        if (c == boolean.class) return "Z";
        if (c == byte.class) return "B";
        if (c == char.class) return "C";
        if (c == short.class) return "S";
        if (c == int.class) return "I";
        if (c == long.class) return "J";
        if (c == float.class) return "F";
        if (c == double.class) return "D";
        return "L" + c.getName().replace('.', '/') + ";";
    }
}
