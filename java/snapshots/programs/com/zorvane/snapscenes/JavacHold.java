package com.zorvane.snapscenes;

import java.io.File;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import javax.annotation.processing.AbstractProcessor;
import javax.annotation.processing.RoundEnvironment;
import javax.lang.model.SourceVersion;
import javax.lang.model.element.TypeElement;
import javax.tools.JavaCompiler;
import javax.tools.JavaFileObject;
import javax.tools.StandardJavaFileManager;
import javax.tools.ToolProvider;

/**
 * javac inside this JVM, held by an annotation processor in its first round
 * (every source parsed and entered) while the heap is dumped twice; once
 * released, the processor ends the compilation.
 */
final class JavacHold {
    private JavacHold() {
    }

    static final CountDownLatch held = new CountDownLatch(1);
    static final CountDownLatch release = new CountDownLatch(1);

    static void run(String hprof, String snapshot, String sources, String output) throws Exception {
        List<File> files = new ArrayList<>();
        collect(new File(sources), files);
        JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
        StandardJavaFileManager manager = compiler.getStandardFileManager(null, null, null);
        Iterable<? extends JavaFileObject> units = manager.getJavaFileObjectsFromFiles(files);
        List<String> options = List.of("-d", output, "-nowarn", "-Xlint:none", "-implicit:none",
                "--patch-module", "java.base=" + sources);
        JavaCompiler.CompilationTask task = compiler.getTask(null, manager, d -> { }, options, null, units);
        task.setProcessors(List.of(new Holding()));
        Thread javac = new Thread(() -> {
            try {
                task.call();
            } catch (RuntimeException e) {
                // the processor's end of the compilation
            }
        }, "zor-javac");
        javac.setDaemon(true);
        javac.start();
        held.await();
        SnapshotScenes.print("javac.files", files.size());
        SnapshotScenes.dumpHeap(hprof);
        SnapshotScenes.print("result", SnapshotScenes.capture(snapshot, 1));
        release.countDown();
        javac.join(60000);
    }

    static void collect(File dir, List<File> out) {
        File[] entries = dir.listFiles();
        if (entries == null) {
            return;
        }
        for (File f : entries) {
            if (f.isDirectory()) {
                collect(f, out);
            } else if (f.getName().endsWith(".java")) {
                out.add(f);
            }
        }
    }

    static final class Holding extends AbstractProcessor {
        @Override
        public Set<String> getSupportedAnnotationTypes() {
            return Set.of("*");
        }

        @Override
        public SourceVersion getSupportedSourceVersion() {
            return SourceVersion.latestSupported();
        }

        @Override
        public boolean process(Set<? extends TypeElement> annotations, RoundEnvironment round) {
            held.countDown();
            try {
                release.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            throw new IllegalStateException("compilation ends here");
        }
    }
}
