package com.zorvane.runtime;

import java.io.BufferedOutputStream;
import java.io.BufferedWriter;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.List;

/**
 * Writes the agent's tables as text: a summary of the stream and its
 * integrity ("key=value" lines), the hottest call path of the busiest
 * threads, every thread's call tree, and every record. Used at JVM exit
 * when the system property "zorvane.runtime.tablesOnExit" names a file.
 *
 * A program's tables can hold millions of frames, so the text is made in
 * passes over a copy of the stream kept in a private directory beside the
 * file, with the call trees in mapped files ({@link SpilledTables}): the
 * heap it needs does not grow with the number of frames. The text appears
 * under the file's name only when it is complete.
 */
public final class TablesOnExit {
    private TablesOnExit() {
    }

    /** Reads all tables once and writes them to path; a failure is written there instead. */
    public static void write(String path) {
        Path target = Paths.get(path).toAbsolutePath();
        try {
            writeStreamed(target);
            return;
        } catch (IOException | RuntimeException | LinkageError | VirtualMachineError e) {
            String text;
            try {
                StringWriter w = new StringWriter();
                e.printStackTrace(new PrintWriter(w));
                text = "error=" + e + "\n" + w;
            } catch (RuntimeException | Error again) {
                text = "error=" + e + "\n";
            }
            try {
                Files.write(target, text.getBytes(StandardCharsets.UTF_8));
            } catch (IOException | RuntimeException f) {
                System.err.println("tables on exit: cannot write " + path + ": " + f);
            }
        }
    }

    private static void writeStreamed(Path target) throws IOException {
        Path dir = Files.createTempDirectory(target.getParent(), ".tables-on-exit-");
        try {
            Path raw = dir.resolve("stream");
            TableStream.Batch batch = newBatch();
            try (SpilledTables tables = new SpilledTables(dir)) {
                try (TableStream stream = new TableStream();
                     OutputStream copy = new BufferedOutputStream(
                             Files.newOutputStream(raw, StandardOpenOption.CREATE_NEW), 1 << 16)) {
                    stream.write(TableStream.ALL_TABLES, new int[TableRecord.TABLE_COUNT], batch, tables::cleared,
                            copy);
                }
                writeText(raw, batch, tables, target);
            }
        } finally {
            deleteAll(dir);
        }
    }

    /**
     * Writes the text of a saved response (the bytes of one request of all
     * tables, as {@link TableStream#write(int, int[], TableStream.Batch,
     * TableStream.Sink, OutputStream)} copies them) to target.
     */
    public static void writeFromCopy(Path copy, Path target) throws IOException {
        target = target.toAbsolutePath();
        Path dir = Files.createTempDirectory(target.getParent(), ".tables-on-exit-");
        try {
            TableStream.Batch batch = newBatch();
            try (SpilledTables tables = new SpilledTables(dir)) {
                replay(copy, batch, tables::cleared);
                writeText(copy, batch, tables, target);
            }
        } finally {
            deleteAll(dir);
        }
    }

    private static TableStream.Batch newBatch() {
        TableStream.Batch batch = new TableStream.Batch();
        batch.problemLimit = SpilledTables.PROBLEM_LINES;
        return batch;
    }

    /** The passes over the copy of the stream whose clearings the tables know; the text appears when complete. */
    private static void writeText(Path raw, TableStream.Batch batch, SpilledTables tables, Path target)
            throws IOException {
        replay(raw, new TableStream.Batch(), tables::load);
        tables.checkLoaded();
        replay(raw, new TableStream.Batch(), tables::check);
        List<SpilledTables.ThreadTree> trees = tables.callTrees();
        Path text = Files.createTempFile(target.getParent(), "." + target.getFileName() + ".", ".tmp");
        try {
            try (Writer out = new BufferedWriter(new OutputStreamWriter(
                    Files.newOutputStream(text), StandardCharsets.UTF_8), 1 << 16)) {
                summary(out, batch, tables);
                out.append("== hottest call paths ==\n");
                hottestPaths(out, tables, trees, 5);
                out.append("== call trees ==\n");
                callTrees(out, tables, trees);
                out.append("== tables ==\n");
                records(out, raw, tables);
            }
            Files.move(text, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(text);
        }
    }

    /** Decodes the copy of the stream once more, every record to the sink. */
    private static void replay(Path raw, TableStream.Batch batch, TableStream.Sink sink) throws IOException {
        try (InputStream in = Files.newInputStream(raw)) {
            TableStream.read(in, batch, sink);
        }
    }

    private static void deleteAll(Path dir) {
        try (DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
            for (Path f : files) {
                Files.deleteIfExists(f);
            }
            Files.deleteIfExists(dir);
        } catch (IOException | RuntimeException e) {
            System.err.println("tables on exit: cannot remove " + dir + ": " + e);
        }
    }

    private static void summary(Writer out, TableStream.Batch batch, SpilledTables tables) throws IOException {
        out.append("stream.bytes=").append(String.valueOf(batch.bytes)).append('\n');
        out.append("stream.endMarker=").append(String.valueOf(batch.endMarker)).append('\n');
        out.append("stream.problems=").append(String.valueOf(batch.problemCount)).append('\n');
        out.append("integrity.problems=").append(String.valueOf(tables.problemCount())).append('\n');
        for (String p : batch.problems) {
            out.append("problem: ").append(p).append('\n');
        }
        if (batch.problemCount > batch.problems.size()) {
            out.append("problem: ").append(String.valueOf(batch.problemCount - batch.problems.size()))
                    .append(" more in the stream\n");
        }
        tables.appendProblems(out);
    }

    private static void indent(Writer out, int depth) throws IOException {
        for (int i = 0; i < depth; i++) {
            out.append("  ");
        }
    }

    /** For the busiest threads (at most maxThreads, only those with time): the path along the busiest child. */
    private static void hottestPaths(Writer out, SpilledTables tables, List<SpilledTables.ThreadTree> trees,
                                     int maxThreads) throws IOException {
        int shown = 0;
        for (SpilledTables.ThreadTree t : trees) {
            if (shown++ == maxThreads || t.totalNs == 0) {
                break;
            }
            out.append("thread \"").append(t.name).append("\": ").append(CallTrees.ms(t.totalNs)).append('\n');
            int depth = 1;
            for (int node = tables.first(t.root); node >= 0; node = tables.first(node)) {
                indent(out, depth++);
                out.append(CallTrees.ms(tables.timeNs(node))).append("  ").append(tables.nodeText(node)).append('\n');
            }
        }
    }

    /** The tree of every thread, children by time; frames without time or calls are left out with theirs. */
    private static void callTrees(Writer out, SpilledTables tables, List<SpilledTables.ThreadTree> trees)
            throws IOException {
        for (SpilledTables.ThreadTree t : trees) {
            out.append("thread \"").append(t.name).append("\" (serial ").append(String.valueOf(t.serial))
                    .append("): ").append(CallTrees.ms(t.totalNs)).append('\n');
            int depth = 1;
            for (int node = tables.first(t.root); node >= 0;) {
                long count = tables.count(node);
                boolean shown = tables.timeNs(node) != 0 || count != 0;
                if (shown) {
                    indent(out, depth);
                    out.append(CallTrees.ms(tables.timeNs(node))).append("  ").append(tables.nodeText(node));
                    if (count != 0) {
                        out.append("  (").append(String.valueOf(count)).append(" calls)");
                    }
                    out.append('\n');
                    if (tables.first(node) >= 0) {
                        node = tables.first(node);
                        depth++;
                        continue;
                    }
                }
                while (node != t.root && tables.next(node) < 0) {
                    node = tables.parent(node);
                    depth--;
                }
                node = node == t.root ? -1 : tables.next(node);
            }
        }
    }

    /** Every live record, table by table, from one more pass over the copy of the stream. */
    private static void records(Writer out, Path raw, SpilledTables tables) throws IOException {
        int[] nextHeader = {0};
        StringBuilder line = new StringBuilder();
        replay(raw, new TableStream.Batch(), r -> {
            if (!tables.live(r)) {
                return;
            }
            for (; nextHeader[0] <= r.table; nextHeader[0]++) {
                tableHeader(out, nextHeader[0], tables.liveCount[nextHeader[0]]);
            }
            line.setLength(0);
            appendRecord(line, r);
            out.append(line);
        });
        for (; nextHeader[0] < TableRecord.TABLE_COUNT; nextHeader[0]++) {
            tableHeader(out, nextHeader[0], tables.liveCount[nextHeader[0]]);
        }
    }

    private static void tableHeader(Writer out, int table, long count) throws IOException {
        out.append("table ").append(TableRecord.TABLE_NAMES[table]).append(' ').append(String.valueOf(count))
                .append('\n');
    }

    /** One record as a line of the tables' text: index, stamp, text, fields, then "|" and the variable part. */
    static void appendRecord(StringBuilder out, TableRecord r) {
        out.append("  #").append(r.index).append(" s=").append(r.stamp);
        if (r.table == TableRecord.STRING) {
            out.append(' ').append(r.text == null ? "<null>" : escape(r.text));
        }
        for (long f : r.fields) {
            out.append(' ').append(f);
        }
        if (r.extra != null) {
            out.append(" |");
            for (long e : r.extra) {
                out.append(' ').append(e);
            }
        }
        out.append('\n');
    }

    /** The same text made from tables held in memory (for callers that have them there anyway). */
    public static String describe(ProfileTables tables, TableStream.Batch batch) {
        StringBuilder out = new StringBuilder();
        List<String> problems = tables.integrityProblems();
        out.append("stream.bytes=").append(batch.bytes).append('\n');
        out.append("stream.endMarker=").append(batch.endMarker).append('\n');
        out.append("stream.problems=").append(batch.problems.size()).append('\n');
        out.append("integrity.problems=").append(problems.size()).append('\n');
        for (String p : batch.problems) {
            out.append("problem: ").append(p).append('\n');
        }
        for (String p : problems) {
            out.append("problem: ").append(p).append('\n');
        }
        CallTrees trees = new CallTrees(tables);
        out.append("== hottest call paths ==\n").append(trees.hottestPathsText(5));
        out.append("== call trees ==\n").append(trees.treesText());
        out.append("== tables ==\n");
        for (int t = 0; t < TableRecord.TABLE_COUNT; t++) {
            out.append("table ").append(TableRecord.TABLE_NAMES[t]).append(' ')
                    .append(tables.table(t).size()).append('\n');
            for (TableRecord r : tables.table(t).values()) {
                appendRecord(out, r);
            }
        }
        return out.toString();
    }

    static String escape(String text) {
        return "\"" + text.replace("\\", "\\\\").replace("\n", "\\n").replace("\"", "\\\"") + "\"";
    }
}
