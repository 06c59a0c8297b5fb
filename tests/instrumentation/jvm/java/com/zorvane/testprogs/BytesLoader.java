package com.zorvane.testprogs;

import java.util.HashMap;
import java.util.Map;

/** Defines the classes whose bytes it holds (by internal name), with the test programs' loader as parent. */
final class BytesLoader extends ClassLoader {
    final Map<String, byte[]> classes = new HashMap<>();

    BytesLoader() {
        super(BytesLoader.class.getClassLoader());
    }

    @Override
    protected Class<?> findClass(String name) throws ClassNotFoundException {
        byte[] bytes = classes.get(name.replace('.', '/'));
        if (bytes == null) {
            throw new ClassNotFoundException(name);
        }
        return defineClass(name, bytes, 0, bytes.length);
    }
}
