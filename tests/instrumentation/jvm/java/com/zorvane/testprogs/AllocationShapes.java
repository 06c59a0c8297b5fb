package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Label;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

/**
 * Allocation sites in the shapes that compilers other than javac write, in
 * classes built here with ASM (one class a shape, each with a static
 * run(int) that allocates a known number of objects per iteration) and
 * loaded through a class loader of its own, so that the agent rewrites them
 * as they load. Prints "key=value" facts: per shape "ran.NAME=ok" or the
 * error its class or run threw, and, while a recording runs, the objects of
 * the generated classes and the arrays that the tables hold at the shape's
 * methods ("objects.NAME") beside the number made ("made.NAME").
 *
 *   off | exact | counting   no recording, exact stacks or object counting
 *                            started here (every allocation)
 */
public final class AllocationShapes implements Opcodes {
    static final String PACKAGE = "com/zorvane/testprogs/gen/";
    static final String THING = PACKAGE + "Thing";
    static final String OTHER = PACKAGE + "Other";
    static final String KEEP_OWNER = "com/zorvane/testprogs/AllocationShapes";
    static final int ITERATIONS = 100;

    static final Object[] kept = new Object[64];
    static int keptCount;

    private AllocationShapes() {
    }

    /** The sink of every generated object: kept reachable for a while. */
    public static void keep(Object o) {
        synchronized (kept) {
            kept[keptCount++ % kept.length] = o;
        }
    }

    /** One allocation shape: the body of an iteration and the objects it makes. */
    abstract static class Shape {
        final String name;
        final int objects;

        Shape(String name, int objects) {
            this.name = name;
            this.objects = objects;
        }

        String className() {
            return PACKAGE + "Shape_" + name;
        }

        /** The body of one iteration: n in local 0, the index in local 1, locals 2 and up free. */
        abstract void body(MethodVisitor m);

        /** More methods of the class (a constructor of its own). */
        void more(ClassWriter cw) {
        }
    }

    static void keepTop(MethodVisitor m) {
        m.visitMethodInsn(INVOKESTATIC, KEEP_OWNER, "keep", "(Ljava/lang/Object;)V", false);
    }

    static void init(MethodVisitor m, String owner, String descriptor) {
        m.visitMethodInsn(INVOKESPECIAL, owner, "<init>", descriptor, false);
    }

    // index & 1 == 0
    static void evenIndexTo(MethodVisitor m, int jump, Label target) {
        m.visitVarInsn(ILOAD, 1);
        m.visitInsn(ICONST_1);
        m.visitInsn(IAND);
        m.visitJumpInsn(jump, target);
    }

    static List<Shape> shapes() {
        List<Shape> s = new ArrayList<>();
        s.add(new Shape("dupInit", 1) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP);
                m.visitVarInsn(ILOAD, 1);
                init(m, THING, "(I)V");
                keepTop(m);
            }
        });
        s.add(new Shape("dupInitWideArguments", 1) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP);
                m.visitInsn(LCONST_1);
                m.visitLdcInsn("x");
                init(m, THING, "(JLjava/lang/Object;)V");
                keepTop(m);
            }
        });
        s.add(new Shape("dupInitArgumentOverABranch", 1) {
            void body(MethodVisitor m) {
                Label odd = new Label();
                Label join = new Label();
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP);
                evenIndexTo(m, IFEQ, odd);
                m.visitInsn(ICONST_1);
                m.visitJumpInsn(GOTO, join);
                m.visitLabel(odd);
                m.visitInsn(ICONST_2);
                m.visitLabel(join);
                init(m, THING, "(I)V");
                keepTop(m);
            }
        });
        s.add(new Shape("localStraight", 1) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 2);
                m.visitVarInsn(ALOAD, 2);
                init(m, THING, "()V");
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
            }
        });
        // The object only in a local at a branch target before its <init>.
        s.add(new Shape("localAcrossABranch", 1) {
            void body(MethodVisitor m) {
                Label target = new Label();
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 2);
                evenIndexTo(m, IFEQ, target);
                m.visitIincInsn(1, 0);
                m.visitLabel(target);
                m.visitVarInsn(ALOAD, 2);
                init(m, THING, "()V");
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
            }
        });
        s.add(new Shape("localWithArgumentsOverABranch", 1) {
            void body(MethodVisitor m) {
                Label odd = new Label();
                Label join = new Label();
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 2);
                m.visitVarInsn(ALOAD, 2);
                evenIndexTo(m, IFEQ, odd);
                m.visitInsn(LCONST_0);
                m.visitJumpInsn(GOTO, join);
                m.visitLabel(odd);
                m.visitInsn(LCONST_1);
                m.visitLabel(join);
                m.visitLdcInsn("x");
                init(m, THING, "(JLjava/lang/Object;)V");
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
            }
        });
        // The copy of dup goes to a local; the stack keeps the one <init> takes.
        s.add(new Shape("dupThenStore", 1) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP);
                m.visitVarInsn(ASTORE, 2);
                init(m, THING, "()V");
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
            }
        });
        s.add(new Shape("dupPop", 1) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP);
                m.visitInsn(POP);
                m.visitInsn(DUP);
                init(m, THING, "()V");
                keepTop(m);
            }
        });
        // int, new, dup_x1: the object below and above the int.
        s.add(new Shape("dupX1OverAnInt", 1) {
            void body(MethodVisitor m) {
                m.visitVarInsn(ILOAD, 1);
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP_X1);
                init(m, THING, "()V");
                m.visitVarInsn(ISTORE, 3);
                keepTop(m);
            }
        });
        s.add(new Shape("dupX1Swap", 1) {
            void body(MethodVisitor m) {
                m.visitVarInsn(ILOAD, 1);
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP_X1);
                m.visitInsn(SWAP);
                init(m, THING, "(I)V");
                keepTop(m);
            }
        });
        s.add(new Shape("dupX2OverALong", 1) {
            void body(MethodVisitor m) {
                m.visitInsn(LCONST_1);
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP_X2);
                init(m, THING, "()V");
                m.visitInsn(POP2);
                keepTop(m);
            }
        });
        // A pending object with no copy of the code's own, then dup_x1.
        s.add(new Shape("localThenDupX1", 1) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 2);
                m.visitVarInsn(ILOAD, 1);
                m.visitVarInsn(ALOAD, 2);
                m.visitInsn(DUP_X1);
                init(m, THING, "()V");
                m.visitInsn(POP);
                m.visitInsn(POP);
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
            }
        });
        s.add(new Shape("swapIfne", 1) {
            void body(MethodVisitor m) {
                Label next = new Label();
                m.visitVarInsn(ILOAD, 1);
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(SWAP);
                m.visitJumpInsn(IFNE, next);
                m.visitLabel(next);
                m.visitInsn(DUP);
                init(m, THING, "()V");
                keepTop(m);
            }
        });
        s.add(new Shape("swapStore", 1) {
            void body(MethodVisitor m) {
                m.visitVarInsn(ILOAD, 1);
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(SWAP);
                m.visitVarInsn(ISTORE, 3);
                m.visitInsn(DUP);
                init(m, THING, "()V");
                keepTop(m);
            }
        });
        s.add(new Shape("arrays", 3) {
            void body(MethodVisitor m) {
                m.visitInsn(ICONST_2);
                m.visitIntInsn(NEWARRAY, T_INT);
                keepTop(m);
                m.visitInsn(ICONST_2);
                m.visitTypeInsn(ANEWARRAY, THING);
                keepTop(m);
                m.visitInsn(ICONST_3);
                m.visitMultiANewArrayInsn("[[J", 1);
                keepTop(m);
            }
        });
        s.add(new Shape("initInAHandlerRange", 1) {
            void body(MethodVisitor m) {
                Label start = new Label();
                Label end = new Label();
                Label handler = new Label();
                Label next = new Label();
                m.visitTryCatchBlock(start, end, handler, "java/lang/RuntimeException");
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP);
                m.visitLabel(start);
                init(m, THING, "()V");
                m.visitLabel(end);
                keepTop(m);
                m.visitJumpInsn(GOTO, next);
                m.visitLabel(handler);
                m.visitInsn(POP);
                m.visitLabel(next);
            }
        });
        s.add(new Shape("localInitInAHandlerRange", 1) {
            void body(MethodVisitor m) {
                Label start = new Label();
                Label end = new Label();
                Label handler = new Label();
                Label next = new Label();
                m.visitTryCatchBlock(start, end, handler, "java/lang/RuntimeException");
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 2);
                m.visitLabel(start);
                m.visitVarInsn(ALOAD, 2);
                m.visitInsn(LCONST_0);
                m.visitLdcInsn("x");
                init(m, THING, "(JLjava/lang/Object;)V");
                m.visitLabel(end);
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
                m.visitJumpInsn(GOTO, next);
                m.visitLabel(handler);
                m.visitInsn(POP);
                m.visitLabel(next);
            }
        });
        // Two objects made, then initialised in the order they were made.
        s.add(new Shape("initialisedInOrder", 2) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 2);
                m.visitTypeInsn(NEW, OTHER);
                m.visitVarInsn(ASTORE, 3);
                m.visitVarInsn(ALOAD, 2);
                init(m, THING, "()V");
                m.visitVarInsn(ALOAD, 3);
                init(m, OTHER, "()V");
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
                m.visitVarInsn(ALOAD, 3);
                keepTop(m);
            }
        });
        s.add(new Shape("nested", 2) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitInsn(DUP);
                m.visitInsn(LCONST_0);
                m.visitTypeInsn(NEW, OTHER);
                m.visitInsn(DUP);
                init(m, OTHER, "()V");
                init(m, THING, "(JLjava/lang/Object;)V");
                keepTop(m);
            }
        });
        s.add(new Shape("nestedInALocal", 2) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 2);
                m.visitVarInsn(ALOAD, 2);
                m.visitInsn(LCONST_0);
                m.visitTypeInsn(NEW, OTHER);
                m.visitInsn(DUP);
                init(m, OTHER, "()V");
                init(m, THING, "(JLjava/lang/Object;)V");
                m.visitVarInsn(ALOAD, 2);
                keepTop(m);
            }
        });
        // An object made in a constructor before its super() call, which
        // is an <init> call too: one instance of the class and one Thing.
        s.add(new Shape("madeBeforeSuper", 2) {
            void body(MethodVisitor m) {
                m.visitTypeInsn(NEW, className());
                m.visitInsn(DUP);
                init(m, className(), "()V");
                keepTop(m);
            }

            void more(ClassWriter cw) {
                MethodVisitor m = cw.visitMethod(ACC_PUBLIC, "<init>", "()V", null, null);
                m.visitCode();
                m.visitTypeInsn(NEW, THING);
                m.visitVarInsn(ASTORE, 1);
                m.visitVarInsn(ALOAD, 0);
                init(m, "java/lang/Object", "()V");
                m.visitVarInsn(ALOAD, 1);
                init(m, THING, "()V");
                m.visitVarInsn(ALOAD, 1);
                keepTop(m);
                m.visitInsn(RETURN);
                m.visitMaxs(0, 0);
                m.visitEnd();
            }
        });
        return s;
    }

    static ClassWriter writer() {
        return new ClassWriter(ClassWriter.COMPUTE_FRAMES | ClassWriter.COMPUTE_MAXS) {
            @Override
            protected String getCommonSuperClass(String a, String b) {
                return "java/lang/Object";
            }
        };
    }

    static byte[] shapeClass(Shape shape) {
        ClassWriter cw = writer();
        cw.visit(V11, ACC_PUBLIC | ACC_SUPER, shape.className(), null, "java/lang/Object", null);
        shape.more(cw);
        MethodVisitor m = cw.visitMethod(ACC_PUBLIC | ACC_STATIC, "run", "(I)V", null, null);
        m.visitCode();
        Label head = new Label();
        Label done = new Label();
        m.visitInsn(ICONST_0);
        m.visitVarInsn(ISTORE, 1);
        m.visitLabel(head);
        m.visitVarInsn(ILOAD, 1);
        m.visitVarInsn(ILOAD, 0);
        m.visitJumpInsn(IF_ICMPGE, done);
        shape.body(m);
        m.visitIincInsn(1, 1);
        m.visitJumpInsn(GOTO, head);
        m.visitLabel(done);
        m.visitInsn(RETURN);
        m.visitMaxs(0, 0);
        m.visitEnd();
        cw.visitEnd();
        return cw.toByteArray();
    }

    // Thing: (), (int) and (long, Object) constructors; Other: ().
    static byte[] objectClass(String name, String... constructors) {
        ClassWriter cw = writer();
        cw.visit(V11, ACC_PUBLIC | ACC_SUPER, name, null, "java/lang/Object", null);
        for (String descriptor : constructors) {
            MethodVisitor m = cw.visitMethod(ACC_PUBLIC, "<init>", descriptor, null, null);
            m.visitCode();
            m.visitVarInsn(ALOAD, 0);
            init(m, "java/lang/Object", "()V");
            m.visitInsn(RETURN);
            m.visitMaxs(0, 0);
            m.visitEnd();
        }
        cw.visitEnd();
        return cw.toByteArray();
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        List<Shape> shapes = shapes();
        BytesLoader loader = new BytesLoader();
        loader.classes.put(THING, objectClass(THING, "()V", "(I)V", "(JLjava/lang/Object;)V"));
        loader.classes.put(OTHER, objectClass(OTHER, "()V"));
        Map<String, Method> runs = new LinkedHashMap<>();
        for (Shape shape : shapes) {
            loader.classes.put(shape.className(), shapeClass(shape));
        }
        // Loaded, linked and run once before any recording.
        for (Shape shape : shapes) {
            try {
                Method run = Class.forName(shape.className().replace('/', '.'), true, loader)
                        .getMethod("run", int.class);
                run.invoke(null, 1);
                runs.put(shape.name, run);
                print("ran." + shape.name, "ok");
            } catch (Throwable t) {
                Throwable cause = t.getCause() != null ? t.getCause() : t;
                print("ran." + shape.name, cause.getClass().getName() + ": " + cause.getMessage());
            }
        }
        if (mode.equals("off")) {
            return;
        }
        String refusal = Callback.startAllocationRecording(1, 0, mode.equals("counting") ? 0x4002 : 2, null);
        print("start", refusal == null ? "ok" : refusal);
        for (Shape shape : shapes) {
            Method run = runs.get(shape.name);
            if (run != null) {
                run.invoke(null, ITERATIONS);
                print("made." + shape.name, ITERATIONS * shape.objects);
            }
        }
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            ProfileTables tables = stream.tables;
            print("stream.problems", tables.integrityProblems().size());
            for (Shape shape : shapes) {
                String cls = shape.className().replace('/', '.');
                long n = mode.equals("counting") ? counted(tables, cls) : recorded(tables, cls);
                print("objects." + shape.name, n);
            }
        }
    }

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    // The classes whose objects the shapes make.
    static boolean generated(String className) {
        return className != null && (className.startsWith("com.zorvane.testprogs.gen.") || className.endsWith("[]"));
    }

    static boolean inClass(ProfileTables tables, int frame, String cls) {
        TableRecord m = tables.methodOfFrame(frame);
        return m != null && cls.equals(tables.string(m.fields[2]));
    }

    /** alloc_info counts of generated objects whose allocating frame is a method of cls. */
    static long recorded(ProfileTables tables, String cls) {
        return AllocationTables.recorded(tables, AllocationShapes::generated,
                (thread, site) -> site > 0 && inClass(tables, site, cls));
    }

    /** alloc_object_count of the allocation points of generated objects in methods of cls. */
    static long counted(ProfileTables tables, String cls) {
        return AllocationTables.counted(tables, AllocationShapes::generated,
                m -> cls.equals(tables.string(m.fields[2])));
    }
}
