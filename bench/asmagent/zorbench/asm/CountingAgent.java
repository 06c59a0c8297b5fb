package zorbench.asm;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.security.ProtectionDomain;
import java.util.Collections;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.jar.JarFile;
import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.tree.AbstractInsnNode;
import org.objectweb.asm.tree.ClassNode;
import org.objectweb.asm.tree.InsnList;
import org.objectweb.asm.tree.InsnNode;
import org.objectweb.asm.tree.JumpInsnNode;
import org.objectweb.asm.tree.LabelNode;
import org.objectweb.asm.tree.LdcInsnNode;
import org.objectweb.asm.tree.FieldInsnNode;
import org.objectweb.asm.tree.MethodInsnNode;
import org.objectweb.asm.tree.MethodNode;

/**
 * The call counting peer of the benchmark: a Java agent that rewrites every
 * class loaded after its start so that each method worth it (the agent's own
 * rule: more than a getter) bumps its slot of one AtomicLongArray at entry.
 * The array lives in {@link Counts}, which the boot loader defines from the
 * jar that the agent's argument names.
 */
public final class CountingAgent {
    private static Instrumentation instrumentation;
    private static final Set<Module> readers = Collections.newSetFromMap(new ConcurrentHashMap<>());
    static volatile int nextId;

    private CountingAgent() {
    }

    public static void premain(String args, Instrumentation inst) throws Exception {
        instrumentation = inst;
        inst.appendToBootstrapClassLoaderSearch(new JarFile(args));
        final Module counts = Class.forName("zorbench.asm.Counts", true, null).getModule();
        inst.addTransformer(new ClassFileTransformer() {
            @Override
            public byte[] transform(Module module, ClassLoader loader, String name, Class<?> redefined,
                                    ProtectionDomain domain, byte[] bytes) {
                if (name == null || name.startsWith("zorbench/asm/") || name.startsWith("org/objectweb/asm/")
                        || name.startsWith("java/lang/invoke/") || name.startsWith("jdk/internal/")
                        || name.startsWith("sun/")) {
                    return null;
                }
                try {
                    if (module.isNamed() && readers.add(module)) {
                        instrumentation.redefineModule(module, Set.of(counts), Map.of(), Map.of(), Set.of(), Map.of());
                    }
                    return rewrite(bytes);
                } catch (Throwable t) {
                    return null;
                }
            }
        });
    }

    static byte[] rewrite(byte[] bytes) {
        ClassReader reader = new ClassReader(bytes);
        ClassNode node = new ClassNode();
        reader.accept(node, 0);
        boolean changed = false;
        for (MethodNode m : node.methods) {
            if (m.instructions.size() == 0 || trivial(m.instructions)) {
                continue;
            }
            int id = (nextId++) & (Counts.SLOTS - 1);
            InsnList bump = new InsnList();
            bump.add(new FieldInsnNode(Opcodes.GETSTATIC, "zorbench/asm/Counts", "COUNTS",
                    "Ljava/util/concurrent/atomic/AtomicLongArray;"));
            bump.add(new LdcInsnNode(id));
            bump.add(new MethodInsnNode(Opcodes.INVOKEVIRTUAL, "java/util/concurrent/atomic/AtomicLongArray",
                    "incrementAndGet", "(I)J", false));
            bump.add(new InsnNode(Opcodes.POP2));
            m.instructions.insert(bump);
            m.maxStack += 2;
            changed = true;
        }
        if (!changed) {
            return null;
        }
        ClassWriter writer = new ClassWriter(reader, 0);
        node.accept(writer);
        return writer.toByteArray();
    }

    // Short straight code of loads, stores, arithmetic and field access.
    static boolean trivial(InsnList code) {
        int n = 0;
        for (AbstractInsnNode i = code.getFirst(); i != null; i = i.getNext()) {
            int op = i.getOpcode();
            if (op < 0) {
                continue;
            }
            n++;
            if (op >= Opcodes.INVOKEVIRTUAL || op == Opcodes.TABLESWITCH || op == Opcodes.LOOKUPSWITCH
                    || (op >= Opcodes.IDIV && op <= Opcodes.DREM) || op == Opcodes.JSR || op == Opcodes.RET) {
                if (op != Opcodes.CHECKCAST && op != Opcodes.INSTANCEOF && op != Opcodes.ARRAYLENGTH
                        && op != Opcodes.IFNULL && op != Opcodes.IFNONNULL) {
                    return false;
                }
            }
            if (i instanceof JumpInsnNode && isBackward((JumpInsnNode) i)) {
                return false;
            }
        }
        return n <= 12;
    }

    static boolean isBackward(JumpInsnNode jump) {
        for (AbstractInsnNode i = jump.getPrevious(); i != null; i = i.getPrevious()) {
            if (i == jump.label) {
                return true;
            }
        }
        return false;
    }
}
