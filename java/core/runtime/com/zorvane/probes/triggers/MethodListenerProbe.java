package com.zorvane.probes.triggers;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.InstanceOf;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.MethodSignature;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.Params;
import com.zorvane.probes.ReturnValue;
import com.zorvane.probes.This;
import com.zorvane.probes.ThrownException;
import com.zorvane.probes.triggers.actions.Action;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The class template of method-listener probes. The library makes a probe
 * class from it by replacing the macros ("$$...$$" texts) in its constants:
 * the method pattern, the instance-of class, the names of the callbacks to
 * keep (say "$$ON_ENTER$$" to "onEnter") and any other text, the class name
 * included; the macro methods that keep their "$$" names are removed.
 * The actions are set on the made class by whoever registers it.
 */
@MethodPattern("$$METHOD_PATTERN$$")
@InstanceOf("$$INSTANCE_OF$$")
public final class MethodListenerProbe {
    public static volatile Action[] ourOnEnterActions = new Action[0];
    public static volatile Action[] ourOnReturnActions = new Action[0];
    public static volatile Action[] ourOnExceptionActions = new Action[0];
    public static volatile boolean ourFillThis;
    public static volatile boolean ourFillParams;
    public static volatile boolean ourFillReturnValue;

    private static final AtomicInteger entries = new AtomicInteger();

    private MethodListenerProbe() {
    }

    public static int onEnterImpl(Object thisObject, Class<?> c, String name, String signature, String types,
                                  Object[] params) {
        int entry = entries.incrementAndGet() & 0x7FFFFFFF;
        run(ourOnEnterActions, Action.ENTER, thisObject, c, name, signature, types, params, null, null, entry);
        return entry;
    }

    public static void onReturnImpl(Object thisObject, Class<?> c, String name, String signature, String types,
                                    Object[] params, Object returnValue, int entry) {
        run(ourOnReturnActions, Action.RETURN, thisObject, c, name, signature, types, params,
                ourFillReturnValue ? returnValue : null, null, entry);
    }

    public static void onExceptionImpl(Object thisObject, Class<?> c, String name, String signature, String types,
                                       Object[] params, Throwable thrown, int entry) {
        run(ourOnExceptionActions, Action.EXCEPTION, thisObject, c, name, signature, types, params, null, thrown,
                entry);
    }

    private static void run(Action[] actions, int kind, Object thisObject, Class<?> c, String name, String signature,
                            String types, Object[] params, Object returnValue, Throwable thrown, int entry) {
        for (Action action : actions) {
            try {
                action.perform(kind, ourFillThis ? thisObject : null, c, name, signature, types,
                        ourFillParams ? params : null, returnValue, thrown, entry);
            } catch (Throwable t) {
                // an action never changes the watched method
            }
        }
    }

    public static int $$ON_ENTER$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                   @MethodSignature String s, @MethodParameterTypes String t, @Params Object[] p) {
        return onEnterImpl(o, c, n, s, t, p);
    }

    public static int $$ON_ENTER_NO_PARAMS$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                             @MethodSignature String s, @MethodParameterTypes String t) {
        return onEnterImpl(o, c, n, s, t, null);
    }

    public static void $$ON_ENTER_VOID$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                         @MethodSignature String s, @MethodParameterTypes String t,
                                         @Params Object[] p) {
        onEnterImpl(o, c, n, s, t, p);
    }

    public static void $$ON_ENTER_VOID_NO_PARAMS$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                                   @MethodSignature String s, @MethodParameterTypes String t) {
        onEnterImpl(o, c, n, s, t, null);
    }

    public static void $$ON_RETURN$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                     @MethodSignature String s, @MethodParameterTypes String t, @Params Object[] p,
                                     @ReturnValue Object r, @OnEnterResult int e) {
        onReturnImpl(o, c, n, s, t, p, r, e);
    }

    public static void $$ON_RETURN_NO_PARAMS$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                               @MethodSignature String s, @MethodParameterTypes String t,
                                               @ReturnValue Object r, @OnEnterResult int e) {
        onReturnImpl(o, c, n, s, t, null, r, e);
    }

    public static void $$ON_RETURN_NO_ENTER$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                              @MethodSignature String s, @MethodParameterTypes String t,
                                              @Params Object[] p, @ReturnValue Object r) {
        onReturnImpl(o, c, n, s, t, p, r, -1);
    }

    public static void $$ON_RETURN_NO_PARAMS_NO_ENTER$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                                        @MethodSignature String s, @MethodParameterTypes String t,
                                                        @ReturnValue Object r) {
        onReturnImpl(o, c, n, s, t, null, r, -1);
    }

    public static void $$ON_UNCAUGHT_EXCEPTION$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                                 @MethodSignature String s, @MethodParameterTypes String t,
                                                 @Params Object[] p, @ThrownException Throwable x,
                                                 @OnEnterResult int e) {
        onExceptionImpl(o, c, n, s, t, p, x, e);
    }

    public static void $$ON_UNCAUGHT_EXCEPTION_NO_PARAMS$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                                           @MethodSignature String s,
                                                           @MethodParameterTypes String t,
                                                           @ThrownException Throwable x, @OnEnterResult int e) {
        onExceptionImpl(o, c, n, s, t, null, x, e);
    }

    public static void $$ON_UNCAUGHT_EXCEPTION_NO_ENTER$$(@This Object o, @ClassRef Class<?> c, @MethodName String n,
                                                          @MethodSignature String s,
                                                          @MethodParameterTypes String t, @Params Object[] p,
                                                          @ThrownException Throwable x) {
        onExceptionImpl(o, c, n, s, t, p, x, -1);
    }

    public static void $$ON_UNCAUGHT_EXCEPTION_NO_PARAMS_NO_ENTER$$(@This Object o, @ClassRef Class<?> c,
                                                                    @MethodName String n, @MethodSignature String s,
                                                                    @MethodParameterTypes String t,
                                                                    @ThrownException Throwable x) {
        onExceptionImpl(o, c, n, s, t, null, x, -1);
    }
}
