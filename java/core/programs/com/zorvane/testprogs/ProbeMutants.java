package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * Sends mutants of real probe classes through Callback.registerProbesByBytecode
 * (defining them into the boot loader) and the same bytes through a plain class
 * loader, which makes the JVM's own format checks, and prints what came of them
 * as "key=value" facts.
 *
 * Every mutant gets a class name of its own first (the last five characters of
 * the name), so that each one that passes reaches DefineClass; then either one
 * to four random bytes change, or one targeted change: a constant-pool index
 * past the pool or onto an entry of another kind, a tag, a count, or a length
 * that lies (a little) or runs past the end. A registered mutant is unregistered
 * at once.
 *
 * A "gap" is a mutant the agent let through although a plain loader refuses it
 * with ClassFormatError (other than for its version): such bytes would reach the
 * boot loader unchecked.
 *
 * Usage: ProbeMutants <probe class directory> <count> <seed> <class>...
 */
public final class ProbeMutants {
    private ProbeMutants() {
    }

    /** A loader that trusts nothing: the JVM checks the format of what it defines. */
    static final class Plain extends ClassLoader {
        Plain() {
            super(null);
        }

        Class<?> define(byte[] bytes) {
            return defineClass(null, bytes, 0, bytes.length);
        }
    }

    /** Where the values of a class file lie, for the targeted mutations. */
    static final class Layout {
        int poolCount;
        int thisNameOffset = -1;  // the Utf8 body of the class's own name
        int thisNameLength;
        final List<Integer> tags = new ArrayList<>();
        final List<Integer> indexFields = new ArrayList<>();   // u2 pool indices
        final List<Integer> countFields = new ArrayList<>();   // u2 counts and Utf8 lengths
        final List<Integer> lengthFields = new ArrayList<>();  // u4 attribute and code lengths

        private final byte[] b;
        private int at;
        private int[] utf8Offsets;
        private int[] utf8Lengths;

        Layout(byte[] bytes) {
            b = bytes;
            read();
        }

        private int u1() {
            return b[at++] & 0xff;
        }

        private int u2() {
            int v = (b[at] & 0xff) << 8 | (b[at + 1] & 0xff);
            at += 2;
            return v;
        }

        private int u4() {
            int v = u2() << 16;
            return v | u2();
        }

        private int index() {
            indexFields.add(at);
            return u2();
        }

        private int count() {
            countFields.add(at);
            return u2();
        }

        private void read() {
            at = 8;
            poolCount = count();
            utf8Offsets = new int[poolCount];
            utf8Lengths = new int[poolCount];
            int[] classNames = new int[poolCount];
            for (int i = 1; i < poolCount; i++) {
                tags.add(at);
                int tag = u1();
                switch (tag) {
                    case 1:
                        countFields.add(at);
                        utf8Lengths[i] = u2();
                        utf8Offsets[i] = at;
                        at += utf8Lengths[i];
                        break;
                    case 3:
                    case 4:
                        at += 4;
                        break;
                    case 5:
                    case 6:
                        at += 8;
                        i++;
                        break;
                    case 7:
                        classNames[i] = index();
                        break;
                    case 8:
                    case 16:
                        index();
                        break;
                    case 15:
                        at++;
                        index();
                        break;
                    default:
                        index();
                        index();
                        break;
                }
            }
            at += 2;
            int thisClass = index();
            thisNameOffset = utf8Offsets[classNames[thisClass]];
            thisNameLength = utf8Lengths[classNames[thisClass]];
            index();
            int interfaces = count();
            for (int i = 0; i < interfaces; i++) index();
            for (int kind = 0; kind < 2; kind++) {
                int members = count();
                for (int m = 0; m < members; m++) {
                    at += 2;
                    index();
                    index();
                    attributes();
                }
            }
            attributes();
        }

        private void attributes() {
            int n = count();
            for (int i = 0; i < n; i++) {
                int nameIndex = index();
                lengthFields.add(at);
                int length = u4();
                int end = at + length;
                if (new String(b, utf8Offsets[nameIndex], utf8Lengths[nameIndex], StandardCharsets.UTF_8).equals("Code")) {
                    at += 4;
                    lengthFields.add(at);
                    int codeLength = u4();
                    at += codeLength;
                    int handlers = count();
                    for (int h = 0; h < handlers; h++) {
                        at += 6;
                        index();
                    }
                    attributes();
                }
                at = end;
            }
        }
    }

    static final String[] KINDS = {"random", "index past the pool", "index onto another entry", "tag",
                                   "count", "length that lies", "length past the end"};

    static int pick(Random random, List<Integer> list) {
        return list.get(random.nextInt(list.size()));
    }

    static void putU2(byte[] b, int at, int v) {
        b[at] = (byte) (v >> 8);
        b[at + 1] = (byte) v;
    }

    static void putU4(byte[] b, int at, long v) {
        putU2(b, at, (int) (v >> 16));
        putU2(b, at + 2, (int) v);
    }

    static long u4(byte[] b, int at) {
        return ((b[at] & 0xffL) << 24) | ((b[at + 1] & 0xff) << 16) | ((b[at + 2] & 0xff) << 8) | (b[at + 3] & 0xff);
    }

    /** One mutant of base (already renamed); answers the kind of its mutation. */
    static int mutate(byte[] b, Layout layout, Random random) {
        int kind = random.nextInt(10) < 6 ? 0 : 1 + random.nextInt(KINDS.length - 1);
        final int[] tags = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 255};
        switch (kind) {
            case 0: {
                int changes = 1 + random.nextInt(4);
                for (int i = 0; i < changes; i++) {
                    int at = random.nextInt(b.length);
                    switch (random.nextInt(3)) {
                        case 0:
                            b[at] = (byte) random.nextInt(256);
                            break;
                        case 1:
                            b[at] ^= (byte) (1 << random.nextInt(8));
                            break;
                        default:
                            b[at] += random.nextBoolean() ? 1 : -1;
                            break;
                    }
                }
                break;
            }
            case 1:
                putU2(b, pick(random, layout.indexFields),
                      random.nextInt(4) == 0 ? 0xffff : layout.poolCount + random.nextInt(4));
                break;
            case 2:
                putU2(b, pick(random, layout.indexFields), 1 + random.nextInt(layout.poolCount - 1));
                break;
            case 3:
                b[pick(random, layout.tags)] = (byte) tags[random.nextInt(tags.length)];
                break;
            case 4: {
                int at = pick(random, layout.countFields);
                int v = ((b[at] & 0xff) << 8 | (b[at + 1] & 0xff)) + (random.nextBoolean() ? 1 : -1) * (1 + random.nextInt(3));
                putU2(b, at, v);
                break;
            }
            case 5: {
                int at = pick(random, layout.lengthFields);
                putU4(b, at, u4(b, at) + (random.nextBoolean() ? 1 : -1) * (1 + random.nextInt(8)));
                break;
            }
            default: {
                int at = pick(random, layout.lengthFields);
                long past = b.length - at + random.nextInt(100);
                putU4(b, at, random.nextInt(4) == 0 ? 0xffffffffL : past);
                break;
            }
        }
        return kind;
    }

    static void rename(byte[] b, Layout layout, int serial) {
        String suffix = Integer.toString(serial, 36);
        suffix = "00000".substring(suffix.length()) + suffix;
        byte[] s = suffix.getBytes(StandardCharsets.US_ASCII);
        System.arraycopy(s, 0, b, layout.thisNameOffset + layout.thisNameLength - 5, 5);
    }

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        int count = Integer.parseInt(args[1]);
        Random random = new Random(Long.parseLong(args[2]));
        List<byte[]> bases = new ArrayList<>();
        List<Layout> layouts = new ArrayList<>();
        for (int i = 3; i < args.length; i++) {
            byte[] bytes = Files.readAllBytes(new File(dir, args[i].replace('.', '/') + ".class").toPath());
            bases.add(bytes);
            layouts.add(new Layout(bytes));
        }
        int answered = 0;
        int threw = 0;
        int registered = 0;
        int refusedFormat = 0;
        int refusedOther = 0;
        int plainFormatErrors = 0;
        int gaps = 0;
        int stricter = 0;
        int[] perKind = new int[KINDS.length];
        long start = System.nanoTime();
        for (int n = 0; n < count; n++) {
            int which = random.nextInt(bases.size());
            Layout layout = layouts.get(which);
            byte[] bytes = bases.get(which).clone();
            rename(bytes, layout, n);
            String name = new String(bytes, layout.thisNameOffset, layout.thisNameLength, StandardCharsets.UTF_8);
            int kind = mutate(bytes, layout, random);
            perKind[kind]++;
            String answer;
            try {
                answer = Callback.registerProbesByBytecode(new byte[][] {bytes, null}, true, true);
            } catch (RuntimeException e) {
                threw++;
                System.out.println("threw: mutant " + n + " (" + KINDS[kind] + ") of " + args[3 + which] + ": " + e);
                continue;
            }
            answered++;
            boolean agentRefusedFormat = answer != null && answer.equals("Error: invalid class file");
            if (answer == null) {
                registered++;
                Callback.unregisterProbes(new String[] {name});
            } else if (agentRefusedFormat) {
                refusedFormat++;
            } else {
                refusedOther++;
            }
            String plainError = null;
            try {
                new Plain().define(bytes);
            } catch (UnsupportedClassVersionError e) {
                // The version is the JVM's to check, at any loader.
            } catch (ClassFormatError e) {
                plainError = e.toString();
            } catch (Throwable e) {
                // Linkage of the plain copy: not a format matter.
            }
            if (plainError != null) {
                plainFormatErrors++;
                if (!agentRefusedFormat) {
                    gaps++;
                    System.out.println("gap: mutant " + n + " (" + KINDS[kind] + ") of " + args[3 + which] + ": "
                            + plainError + " / agent: " + answer);
                }
            } else if (agentRefusedFormat) {
                stricter++;
            }
        }
        System.out.println("mutants=" + count);
        System.out.println("answered=" + answered);
        System.out.println("threw=" + threw);
        System.out.println("registered=" + registered);
        System.out.println("refused.format=" + refusedFormat);
        System.out.println("refused.other=" + refusedOther);
        System.out.println("plain.format.errors=" + plainFormatErrors);
        System.out.println("gaps=" + gaps);
        System.out.println("stricter=" + stricter);
        for (int k = 0; k < KINDS.length; k++) System.out.println("kind." + KINDS[k].replace(' ', '_') + "=" + perKind[k]);
        System.out.println("ms=" + (System.nanoTime() - start) / 1000000);
    }
}
