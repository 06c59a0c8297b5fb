package com.zorvane.testprogs;

import com.sun.tools.attach.AgentInitializationException;
import com.sun.tools.attach.VirtualMachine;

/**
 * Loads an agent library into a running JVM with the JDK's Attach API, as a
 * user would: prints "loaded", or "refused: " with the agent's result.
 * Usage: AttachWith PID LIBRARY OPTIONS
 */
public final class AttachWith {
    public static void main(String[] args) throws Exception {
        VirtualMachine vm = VirtualMachine.attach(args[0]);
        try {
            vm.loadAgentPath(args[1], args[2]);
            System.out.println("loaded");
        } catch (AgentInitializationException e) {
            System.out.println("refused: " + e.returnValue());
        } finally {
            vm.detach();
        }
    }
}
