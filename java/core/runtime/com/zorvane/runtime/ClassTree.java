package com.zorvane.runtime;

import java.util.HashSet;
import java.util.Set;

/**
 * The loaded classes, as the library hands them over, and the instance-of
 * test of probe class patterns: a class matches a dotted name when the class
 * itself, one of its superclasses or one of the interfaces it implements
 * (directly or through its supertypes) has that name.
 */
public final class ClassTree {
    private final Set<Class<?>> classes = new HashSet<Class<?>>();

    public ClassTree() {
    }

    public void addClass(Class<?> c) {
        if (c != null) {
            classes.add(c);
        }
    }

    public boolean isInstanceOf(Class<?> c, String name) {
        if (c == null || name == null) {
            return false;
        }
        return matches(c, name, new HashSet<Class<?>>());
    }

    private static boolean matches(Class<?> c, String name, Set<Class<?>> seen) {
        for (Class<?> k = c; k != null; k = k.getSuperclass()) {
            if (!seen.add(k)) {
                continue;
            }
            if (k.getName().equals(name)) {
                return true;
            }
            for (Class<?> i : k.getInterfaces()) {
                if (matches(i, name, seen)) {
                    return true;
                }
            }
        }
        return false;
    }
}
