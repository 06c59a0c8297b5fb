package zorbench.asmagent;

import java.io.IOException;
import java.io.InputStream;
import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.security.ProtectionDomain;
import java.util.concurrent.atomic.AtomicLong;
import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Label;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.Type;
import org.objectweb.asm.commons.AdviceAdapter;

/**
 * The peer of the probe engine in the probe benchmark: a java agent that
 * injects with ASM's AdviceAdapter the calls a catch-all probe makes into
 * every method of the classes whose internal names begin with the prefix
 * given as the agent argument: at entry Calls.onEnter(this, parameters),
 * before each return Calls.onExit(this, parameters, boxed return value,
 * null, elapsed ms) and in a catch-any handler over the body the same call
 * with the exception, which is rethrown. With "notime" in the argument
 * ("<prefix>,notime") the entry and exit calls take no time. Frames are
 * computed by ASM, the common super classes read from the loader's class
 * files. The injected code goes straight to the next visitor, past the
 * adapter's own tracking of constructor stacks. At exit it prints the
 * classes changed and the transform time.
 */
public final class AdviceAgent {
    private AdviceAgent() {
    }

    static final AtomicLong transformNs = new AtomicLong();
    static final AtomicLong classes = new AtomicLong();

    public static void premain(String argument, Instrumentation instrumentation) {
        String[] parts = argument.split(",");
        final String prefix = parts[0];
        final boolean time = !(parts.length > 1 && parts[1].equals("notime"));
        instrumentation.addTransformer(new ClassFileTransformer() {
            @Override
            public byte[] transform(ClassLoader loader, String name, Class<?> redefined, ProtectionDomain domain,
                                    byte[] bytes) {
                if (name == null || !name.startsWith(prefix)) {
                    return null;
                }
                long start = System.nanoTime();
                try {
                    return instrument(loader, bytes, time);
                } catch (Throwable t) {
                    System.err.println("asm agent: " + name + ": " + t);
                    if (System.getProperty("zorbench.asm.trace") != null) {
                        t.printStackTrace();
                    }
                    return null;
                } finally {
                    transformNs.addAndGet(System.nanoTime() - start);
                    classes.incrementAndGet();
                }
            }
        });
        Runtime.getRuntime().addShutdownHook(new Thread() {
            @Override
            public void run() {
                System.err.println("asm agent: classes=" + classes.get() + " transformMs="
                        + transformNs.get() / 1000000);
            }
        });
    }

    static byte[] instrument(final ClassLoader loader, byte[] bytes, final boolean time) {
        ClassReader reader = new ClassReader(bytes);
        ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_FRAMES) {
            @Override
            protected String getCommonSuperClass(String a, String b) {
                return commonSuperClass(loader, a, b);
            }
        };
        reader.accept(new ClassVisitor(Opcodes.ASM9, writer) {
            @Override
            public MethodVisitor visitMethod(int access, String name, String descriptor, String signature,
                                             String[] exceptions) {
                MethodVisitor mv = super.visitMethod(access, name, descriptor, signature, exceptions);
                if ((access & (Opcodes.ACC_ABSTRACT | Opcodes.ACC_NATIVE)) != 0 || name.equals("<clinit>")) {
                    return mv;
                }
                return new Advice(mv, access, name, descriptor, time);
            }
        }, ClassReader.EXPAND_FRAMES);
        return writer.toByteArray();
    }

    static final String CALLS = "zorbench/asmagent/Calls";

    static final class Advice extends AdviceAdapter {
        private final boolean time;
        private final boolean isStatic;
        private final Label start = new Label();
        private final Label handler = new Label();
        private int startTime = -1;

        Advice(MethodVisitor mv, int access, String name, String descriptor, boolean time) {
            super(Opcodes.ASM9, mv, access, name, descriptor);
            this.time = time;
            this.isStatic = (access & Opcodes.ACC_STATIC) != 0;
        }

        // The parameters as an Object[], primitives boxed with valueOf as the
        // probe engine boxes them.
        private void argArray() {
            Type[] types = Type.getArgumentTypes(methodDesc);
            push(types.length);
            newArray(Type.getType(Object.class));
            for (int i = 0; i < types.length; i++) {
                dup();
                push(i);
                loadArg(i);
                valueOf(types[i]);
                arrayStore(Type.getType(Object.class));
            }
        }

        private void pushThis() {
            if (isStatic) {
                mv.visitInsn(ACONST_NULL);
            } else {
                loadThis();
            }
        }

        @Override
        protected void onMethodEnter() {
            pushThis();
            argArray();
            mv.visitMethodInsn(INVOKESTATIC, CALLS, "onEnter", "(Ljava/lang/Object;[Ljava/lang/Object;)V", false);
            if (time) {
                startTime = newLocal(Type.LONG_TYPE);
                mv.visitMethodInsn(INVOKESTATIC, CALLS, "uptimeMs", "()J", false);
                storeLocal(startTime);
            }
            mv.visitLabel(start);
        }

        private void exitCall() {
            // stack: value (or Throwable for the handler)
            if (time) {
                mv.visitMethodInsn(INVOKESTATIC, CALLS, "uptimeMs", "()J", false);
                loadLocal(startTime);
                mv.visitInsn(LSUB);
                mv.visitMethodInsn(INVOKESTATIC, CALLS, "onExit",
                        "(Ljava/lang/Object;[Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Throwable;J)V", false);
            } else {
                mv.visitMethodInsn(INVOKESTATIC, CALLS, "onExit",
                        "(Ljava/lang/Object;[Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Throwable;)V", false);
            }
        }

        @Override
        protected void onMethodExit(int opcode) {
            if (opcode == ATHROW) {
                return;
            }
            Type returnType = Type.getReturnType(methodDesc);
            int value = -1;
            if (returnType.getSort() != Type.VOID) {
                value = newLocal(returnType);
                dup(returnType);
                storeLocal(value);
            }
            pushThis();
            argArray();
            if (value == -1) {
                mv.visitInsn(ACONST_NULL);
            } else {
                loadLocal(value);
                valueOf(returnType);
            }
            mv.visitInsn(ACONST_NULL);
            exitCall();
        }

        private void dup(Type type) {
            mv.visitInsn(type.getSize() == 2 ? DUP2 : DUP);
        }

        @Override
        public void visitMaxs(int maxStack, int maxLocals) {
            Label end = new Label();
            mv.visitLabel(end);
            mv.visitTryCatchBlock(start, end, handler, null);
            mv.visitLabel(handler);
            int thrown = newLocal(Type.getType(Throwable.class));
            storeLocal(thrown);
            pushThis();
            argArray();
            mv.visitInsn(ACONST_NULL);
            loadLocal(thrown);
            exitCall();
            loadLocal(thrown);
            mv.visitInsn(ATHROW);
            super.visitMaxs(maxStack, maxLocals);
        }
    }

    // The common super class of two classes, read from their class files.
    static String commonSuperClass(ClassLoader loader, String a, String b) {
        java.util.List<String> chain = new java.util.ArrayList<String>();
        for (String c = a; c != null; c = superOf(loader, c)) {
            if (isInterface(loader, c)) {
                return "java/lang/Object";
            }
            chain.add(c);
        }
        for (String c = b; c != null; c = superOf(loader, c)) {
            if (isInterface(loader, c)) {
                return "java/lang/Object";
            }
            if (chain.contains(c)) {
                return c;
            }
        }
        return "java/lang/Object";
    }

    private static ClassReader read(ClassLoader loader, String name) {
        ClassLoader l = loader != null ? loader : ClassLoader.getSystemClassLoader();
        try (InputStream in = l.getResourceAsStream(name + ".class")) {
            return in == null ? null : new ClassReader(in);
        } catch (IOException e) {
            return null;
        }
    }

    private static String superOf(ClassLoader loader, String name) {
        if (name.equals("java/lang/Object")) {
            return null;
        }
        ClassReader r = read(loader, name);
        return r == null ? null : r.getSuperName();
    }

    private static boolean isInterface(ClassLoader loader, String name) {
        ClassReader r = read(loader, name);
        return r != null && (r.getAccess() & Opcodes.ACC_INTERFACE) != 0;
    }
}
