package com.zorvane.runtime;

import java.io.IOException;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

/**
 * Writes the agent's tables as text: a summary of the stream and its
 * integrity ("key=value" lines), the hottest call path of the busiest
 * threads, every thread's call tree, and every record. Used at JVM exit
 * when the system property "zorvane.runtime.tablesOnExit" names a file.
 */
public final class TablesOnExit {
    private TablesOnExit() {
    }

    /** Reads all tables once and writes them to path; a failure is written there instead. */
    public static void write(String path) {
        String text;
        try (TableStream stream = new TableStream()) {
            TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
            text = describe(stream.tables, batch);
        } catch (IOException | RuntimeException | LinkageError e) {
            StringWriter w = new StringWriter();
            e.printStackTrace(new PrintWriter(w));
            text = "error=" + e + "\n" + w;
        }
        try {
            Files.write(Paths.get(path), text.getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            System.err.println("tables on exit: cannot write " + path + ": " + e);
        }
    }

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
        }
        return out.toString();
    }

    static String escape(String text) {
        return "\"" + text.replace("\\", "\\\\").replace("\n", "\\n").replace("\"", "\\\"") + "\"";
    }
}
