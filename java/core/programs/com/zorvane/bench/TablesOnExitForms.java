package com.zorvane.bench;

import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import com.zorvane.runtime.TablesOnExit;
import java.io.BufferedOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;

/**
 * The heap that the text of tablesOnExit needs, in two steps:
 *   capture STREAM MAIN ARGS...  runs the program under the agent and at the
 *                                JVM's exit saves the response of one
 *                                request of all tables to STREAM;
 *   decode FORM STREAM OUT       makes the text of the saved response (no
 *                                agent needed), FORM being
 *                                  streamed  the runtime's tablesOnExit,
 *                                  memory    every record decoded into the
 *                                            heap first and the text built in
 *                                            a string (tablesOnExit before).
 * Both print "key=value" facts: capture "frames=" and "bytes=", decode
 * "decoded.ok=true" and "decoded.ms=" (or "decoded.error=").
 */
public final class TablesOnExitForms {
    private TablesOnExitForms() {
    }

    static void capture(String path) throws Exception {
        long[] frames = {0};
        TableStream.Batch batch = new TableStream.Batch();
        try (TableStream stream = new TableStream();
             OutputStream copy = new BufferedOutputStream(Files.newOutputStream(Paths.get(path)), 1 << 16)) {
            stream.write(TableStream.ALL_TABLES, new int[TableRecord.TABLE_COUNT], batch, r -> {
                if (r.table == TableRecord.FRAME) {
                    frames[0]++;
                }
            }, copy);
        }
        System.out.println("frames=" + frames[0]);
        System.out.println("bytes=" + batch.bytes);
    }

    static void decode(String form, Path stream, Path out) throws Exception {
        if (form.equals("streamed")) {
            TablesOnExit.writeFromCopy(stream, out);
            return;
        }
        TableStream.Batch batch = new TableStream.Batch();
        try (InputStream in = Files.newInputStream(stream)) {
            TableStream.read(in, batch, batch.records::add);
        }
        ProfileTables tables = new ProfileTables();
        tables.merge(batch);
        Files.write(out, TablesOnExit.describe(tables, batch).getBytes(StandardCharsets.UTF_8));
    }

    public static void main(String[] args) throws Throwable {
        if (args[0].equals("decode")) {
            long start = System.nanoTime();
            try {
                decode(args[1], Paths.get(args[2]), Paths.get(args[3]));
                System.out.println("decoded.ok=true");
                System.out.println("decoded.ms=" + (System.nanoTime() - start) / 1000000);
            } catch (Exception | OutOfMemoryError e) {
                System.out.println("decoded.error=" + e);
            }
            return;
        }
        String path = args[1];
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                capture(path);
            } catch (Exception e) {
                System.out.println("capture.error=" + e);
            }
        }, "tables-capture"));
        Method entry = Class.forName(args[2]).getMethod("main", String[].class);
        try {
            entry.invoke(null, (Object) Arrays.copyOfRange(args, 3, args.length));
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }
}
