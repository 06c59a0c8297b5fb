package com.zorvane.tests.classfile;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;

/**
 * Loads and links, without initialising, every class named in a list file
 * (one dotted name a line), and reports each class that fails to link.
 * The last line counts the failures by kind; the exit code is 0.
 *
 * Usage: LinkCheck CLASS_LIST [REPORT_FILE]
 * The report file receives the names of the classes that failed with a
 * VerifyError, one a line.
 */
public final class LinkCheck {
    public static void main(String[] args) throws Exception {
        List<String> names = Files.readAllLines(Paths.get(args[0]));
        ClassLoader loader = ClassLoader.getSystemClassLoader();
        int linked = 0, verifyErrors = 0, formatErrors = 0, other = 0;
        Set<String> failedVerification = new TreeSet<>();
        for (String name : names) {
            if (name.isEmpty()) {
                continue;
            }
            try {
                Class<?> c = Class.forName(name, false, loader);
                c.getDeclaredMethods();
                linked++;
            } catch (VerifyError e) {
                verifyErrors++;
                failedVerification.add(name);
                System.out.println("VerifyError: " + name + ": " + e.getMessage());
            } catch (ClassFormatError e) {
                formatErrors++;
                System.out.println("ClassFormatError: " + name + ": " + e.getMessage());
            } catch (Throwable e) {
                other++;
                System.out.println("other: " + name + ": " + e);
            }
        }
        if (args.length > 1) {
            Files.write(Paths.get(args[1]), failedVerification);
        }
        System.out.println("linked " + linked + " classes: " + verifyErrors + " VerifyError, "
                + formatErrors + " ClassFormatError, " + other + " other");
    }
}
