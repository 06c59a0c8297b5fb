package com.zorvane.probes;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/** The exception thrown by an instrumented method is not passed to the exit callback. */
@Retention(RetentionPolicy.CLASS)
@Target(ElementType.TYPE)
public @interface DiscardThrownException {}
