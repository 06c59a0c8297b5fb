package com.zorvane.testprogs;

import java.lang.invoke.MethodType;
import java.lang.reflect.Constructor;
import java.lang.reflect.Method;

/**
 * Prints, for every class of the jars named on the command line that loads,
 * what reflection says of each declared method and constructor: a line
 * "C|class name|internal name" per class, then per method
 * "M|descriptor|parameter list|return type", where the descriptor comes from
 * the reflected types and the two texts are their Java type names.
 */
public final class MethodDescriptors {
    public static void main(String[] args) throws Exception {
        ClassLoader loader = new java.net.URLClassLoader(urls(args), MethodDescriptors.class.getClassLoader());
        for (String jar : args) {
            for (String name : LinkAll.classNames(jar)) {
                Class<?> c;
                try {
                    c = Class.forName(name, false, loader);
                    c.getDeclaredMethods();
                } catch (Throwable t) {
                    continue;
                }
                System.out.println("C|" + c.getName() + "|" + c.getName().replace('.', '/'));
                for (Method m : c.getDeclaredMethods()) {
                    print(m.getParameterTypes(), m.getReturnType());
                }
                for (Constructor<?> k : c.getDeclaredConstructors()) {
                    print(k.getParameterTypes(), void.class);
                }
            }
        }
    }

    static void print(Class<?>[] parameters, Class<?> returnType) {
        StringBuilder list = new StringBuilder("(");
        for (int i = 0; i < parameters.length; i++) {
            if (i > 0) {
                list.append(", ");
            }
            list.append(parameters[i].getTypeName());
        }
        list.append(')');
        String descriptor = MethodType.methodType(returnType, parameters).toMethodDescriptorString();
        System.out.println("M|" + descriptor + "|" + list + "|" + returnType.getTypeName());
    }

    static java.net.URL[] urls(String[] paths) throws Exception {
        java.net.URL[] urls = new java.net.URL[paths.length];
        for (int i = 0; i < paths.length; i++) {
            urls[i] = new java.io.File(paths[i]).toURI().toURL();
        }
        return urls;
    }
}
