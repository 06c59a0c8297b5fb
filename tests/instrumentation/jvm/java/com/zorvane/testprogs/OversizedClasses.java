package com.zorvane.testprogs;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Label;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

/**
 * Classes that the agent's tracing and allocation rewrite cannot keep within
 * the class-file limits, built here with ASM and loaded through a class
 * loader of their own: methods whose code would grow past 65535 bytes, and
 * constant pools filled to a little below 65535 entries, so that the
 * rewrite's references overflow the pool. The classes named Probed* are what
 * the test probe Oversized instruments as well. Each class has a static
 * run(int) that makes a known number of objects and returns their count;
 * prints "pool.NAME=COUNT" (the pool count of the class as built) and
 * "ran.NAME=COUNT" or the error its class or run threw.
 */
public final class OversizedClasses implements Opcodes {
    static final String PACKAGE = "com/zorvane/testprogs/oversized/";
    static final String KEEP_OWNER = "com/zorvane/testprogs/OversizedClasses";
    static final int POOL_LIMIT = 65535;

    static Object kept;

    private OversizedClasses() {
    }

    public static void keep(Object o) {
        kept = o;
    }

    static ClassWriter begin(String name) {
        ClassWriter cw = new ClassWriter(0);
        cw.visit(V1_8, ACC_PUBLIC | ACC_SUPER, name, null, "java/lang/Object", null);
        cw.visitSource(name.substring(name.lastIndexOf('/') + 1) + ".java", null);
        MethodVisitor init = cw.visitMethod(ACC_PUBLIC, "<init>", "()V", null, null);
        init.visitCode();
        init.visitVarInsn(ALOAD, 0);
        init.visitMethodInsn(INVOKESPECIAL, "java/lang/Object", "<init>", "()V", false);
        init.visitInsn(RETURN);
        init.visitMaxs(1, 1);
        init.visitEnd();
        return cw;
    }

    /** One allocation site on a line of its own: new Object(), kept; 11 bytes. */
    static void site(MethodVisitor m, int line) {
        Label here = new Label();
        m.visitLabel(here);
        m.visitLineNumber(line, here);
        m.visitTypeInsn(NEW, "java/lang/Object");
        m.visitInsn(DUP);
        m.visitMethodInsn(INVOKESPECIAL, "java/lang/Object", "<init>", "()V", false);
        m.visitMethodInsn(INVOKESTATIC, KEEP_OWNER, "keep", "(Ljava/lang/Object;)V", false);
    }

    /**
     * run(int) with the given number of allocation sites, each on a line of
     * its own, and nothing else; returns the number of sites.
     */
    static void run(ClassWriter cw, int sites) {
        MethodVisitor m = cw.visitMethod(ACC_PUBLIC | ACC_STATIC, "run", "(I)I", null, null);
        m.visitCode();
        for (int i = 0; i < sites; i++) {
            site(m, 10 + i);
        }
        m.visitLdcInsn(sites);
        m.visitInsn(IRETURN);
        m.visitMaxs(2, 1);
        m.visitEnd();
    }

    /**
     * A class whose run has 5900 allocation sites on lines of their own: about
     * 65000 bytes of code, which the rewrite's calls per line and per
     * allocation would take past the limit even without the line calls.
     */
    static byte[] longCode(String name) {
        ClassWriter cw = begin(name);
        run(cw, 5900);
        cw.visitEnd();
        return cw.toByteArray();
    }

    /**
     * A class with a run of 20 allocation sites whose constant pool holds
     * POOL_LIMIT - free entries: unused integer constants fill it up.
     */
    static byte[] fullPool(String name, int free) {
        ClassWriter cw = begin(name);
        run(cw, 20);
        // The pool count is the highest index plus one; the names of the
        // attributes come when the class is written, a few more.
        int next = 0;
        while (cw.newConst(Integer.valueOf(0x10000000 + next++)) + 1 < POOL_LIMIT - free) {
            // filled
        }
        cw.visitEnd();
        return cw.toByteArray();
    }

    /** The constant pool count of class bytes. */
    static int poolCount(byte[] bytes) {
        return ((bytes[8] & 0xFF) << 8) | (bytes[9] & 0xFF);
    }

    public static void main(String[] args) throws Exception {
        BytesLoader loader = new BytesLoader();
        List<String> names = new ArrayList<>();
        for (String prefix : new String[] {"Plain", "Probed"}) {
            names.add(PACKAGE + prefix + "LongCode");
            loader.classes.put(PACKAGE + prefix + "LongCode", longCode(PACKAGE + prefix + "LongCode"));
            for (int free = 4; free <= 120; free += 4) {
                String name = PACKAGE + prefix + "Pool" + free;
                names.add(name);
                byte[] bytes = fullPool(name, free);
                loader.classes.put(name, bytes);
                System.out.println("pool." + prefix + "Pool" + free + "=" + poolCount(bytes));
            }
        }
        for (String name : names) {
            String key = name.substring(PACKAGE.length());
            try {
                Class<?> c = loader.loadClass(name.replace('/', '.'));
                Method run = c.getMethod("run", int.class);
                System.out.println("ran." + key + "=" + run.invoke(null, 0));
            } catch (Throwable e) {
                Throwable cause = e.getCause() != null ? e.getCause() : e;
                System.out.println("ran." + key + "=" + cause);
            }
        }
    }
}
