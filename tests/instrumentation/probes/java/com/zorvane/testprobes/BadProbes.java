package com.zorvane.testprobes;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.DiscardThrownException;
import com.zorvane.probes.InstanceOf;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.MethodTimeMs;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.Out;
import com.zorvane.probes.Param;
import com.zorvane.probes.Params;
import com.zorvane.probes.ReturnValue;
import com.zorvane.probes.This;
import com.zorvane.probes.ThrownException;

/**
 * One probe class per rule of the probe class validation; the test parses
 * each nested class and compares its error lines. The holder itself has no
 * method pattern: it is no probe.
 */
public class BadProbes {
    @MethodPattern("a.B:c()")
    static class NotPublic {
        public static void onEnter() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TwoOnEnter {
        public static void onEnter() {
        }

        public static void onEnter(@MethodName String name) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TwoOnReturn {
        public static void onReturn() {
        }

        public static void onReturn(@MethodName String name) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TwoOnUncaught {
        public static void onUncaughtException() {
        }

        public static void onUncaughtException(@MethodName String name) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class Ext {
        public static void onUncaughtExceptionExt() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TwoOnExit {
        public static void onExit() {
        }

        public static void onExit(@MethodName String name) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class NoCallbacks {
        public static void onStart() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ExitAndUncaught {
        public static void onExit() {
        }

        public static void onUncaughtException() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ExitAndReturn {
        public static void onExit() {
        }

        public static void onReturn() {
        }
    }

    @MethodPattern("a.B:c()")
    @DiscardThrownException
    public static class DiscardWithoutExceptionCallback {
        public static void onReturn() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class NonVoidUncaught {
        public static int onUncaughtException() {
            return 0;
        }
    }

    @MethodPattern("a.B:c()")
    @DiscardThrownException
    public static class DifferentReturnTypes {
        public static int onReturn(@ReturnValue int value) {
            return value;
        }

        public static long onUncaughtException(@ThrownException Throwable t) {
            return 0;
        }
    }

    @MethodPattern("a.B:c()")
    public static class NotStatic {
        public void onEnter() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ReturnValueMissing {
        public static int onReturn() {
            return 0;
        }
    }

    @MethodPattern("a.B:c()")
    public static class EnterResultUnused {
        public static int onEnter() {
            return 0;
        }

        public static void onExit() {
        }
    }

    @MethodPattern("no colon here")
    public static class BadPattern {
        public static void onEnter() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class Unannotated {
        public static void onEnter(Object o) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TwoAnnotations {
        public static void onEnter(@This @MethodName Object o) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class OutWithoutParams {
        public static void onEnter(@Out @MethodName String name) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class OutOutsideEnter {
        public static void onExit(@Out @Params Object[] params) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class MethodNameType {
        public static void onEnter(@MethodName Object name) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ClassRefType {
        public static void onEnter(@ClassRef Object c) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ThrownInEnter {
        public static void onEnter(@ThrownException Throwable t) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ThrownType {
        public static void onUncaughtException(@ThrownException Exception e) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ThrownTwice {
        public static void onUncaughtException(@ThrownException Throwable a, @ThrownException Throwable b) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ParamsType {
        public static void onEnter(@Params Object params) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ParamsTwice {
        public static void onEnter(@Params Object[] a, @Params Object[] b) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ThisTwice {
        public static void onEnter(@This Object a, @This Object b) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ThisPrimitive {
        public static void onEnter(@This int a) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ThisTypesDiffer {
        public static void onEnter(@This String a) {
        }

        public static void onExit(@This Integer b) {
        }
    }

    @MethodPattern("a.B:c()")
    @InstanceOf("java.util.List")
    public static class ThisWithInstanceOf {
        public static void onEnter(@This String s) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class EnterResultInEnter {
        public static void onEnter(@OnEnterResult int r) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class EnterResultWithoutEnter {
        public static void onExit(@OnEnterResult int r) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class EnterResultType {
        public static long onEnter() {
            return 0;
        }

        public static void onExit(@OnEnterResult int r) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class EnterResultTwice {
        public static int onEnter() {
            return 0;
        }

        public static void onExit(@OnEnterResult int a, @OnEnterResult int b) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TimeInEnter {
        public static void onEnter(@MethodTimeMs long t) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TimeType {
        public static void onReturn(@MethodTimeMs int t) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class TimeTwice {
        public static void onReturn(@MethodTimeMs long a, @MethodTimeMs long b) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ReturnValueInEnter {
        public static void onEnter(@ReturnValue Object r) {
        }
    }

    @MethodPattern("a.B:c()")
    public static class ParamIndex {
        public static void onEnter(@Param(0) Object p) {
        }
    }

    @MethodPattern("a.B:c()")
    @DiscardThrownException
    public static class ThrownRequired {
        public static void onUncaughtException() {
        }
    }

    @MethodPattern("a.B:c()")
    public static class BadOnExitParameter {
        public static void onExit(Object unannotated) {
        }
    }

    /** A good one, for the registration tests. */
    @MethodPattern("a.B:c()")
    public static class Good {
        public static void onEnter() {
        }
    }
}
