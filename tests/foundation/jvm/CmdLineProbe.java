// Prints what the platform layer reads about the JVM process it runs in:
// the command line as the launcher passed it, then the library's own path.
public class CmdLineProbe {
    static native String ownCommandLine();

    static native String libraryPath();

    public static void main(String[] args) {
        System.load(args[0]);
        System.out.print(ownCommandLine());
        System.out.print("\n--\n" + libraryPath());
    }
}
