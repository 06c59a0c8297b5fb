package com.zorvane.tools.classfile;

import java.io.IOException;
import java.io.InputStream;
import java.net.URI;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Enumeration;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Opcodes;

/**
 * Writes copies of real classes as class files of major version 49 (Java 5):
 * same members, code and attributes, without stack-map frames.
 *
 * Usage: DowngradeClasses OUTDIR SOURCE...
 * where SOURCE is a jar file (every class in it) or jrt:/MODULE/PATH.class.
 */
public final class DowngradeClasses {
    private static int written;

    public static void main(String[] args) throws IOException {
        if (args.length < 2) {
            System.err.println("usage: DowngradeClasses OUTDIR SOURCE...");
            System.exit(2);
        }
        Path out = Paths.get(args[0]);
        Files.createDirectories(out);
        FileSystem jrt = FileSystems.getFileSystem(URI.create("jrt:/"));
        for (int i = 1; i < args.length; i++) {
            String source = args[i];
            if (source.startsWith("jrt:/")) {
                Path p = jrt.getPath("/modules/" + source.substring("jrt:/".length()));
                write(out, p.getFileName().toString(), Files.readAllBytes(p));
            } else {
                try (ZipFile zip = new ZipFile(source)) {
                    Enumeration<? extends ZipEntry> entries = zip.entries();
                    while (entries.hasMoreElements()) {
                        ZipEntry e = entries.nextElement();
                        String name = e.getName();
                        if (!name.endsWith(".class") || name.endsWith("module-info.class")) {
                            continue;
                        }
                        try (InputStream in = zip.getInputStream(e)) {
                            write(out, name.replace('/', '.'), in.readAllBytes());
                        }
                    }
                }
            }
        }
        System.out.println("written: " + written);
    }

    private static void write(Path out, String fileName, byte[] bytes) throws IOException {
        ClassWriter writer = new ClassWriter(0);
        ClassVisitor downgrade = new ClassVisitor(Opcodes.ASM9, writer) {
            @Override
            public void visit(int version, int access, String name, String signature,
                              String superName, String[] interfaces) {
                super.visit(Opcodes.V1_5, access, name, signature, superName, interfaces);
            }
        };
        new ClassReader(bytes).accept(downgrade, ClassReader.SKIP_FRAMES);
        Files.write(out.resolve(fileName), writer.toByteArray());
        written++;
    }
}
