package com.zorvane.tests.classfile.probes;

import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;

/** Kept at run time: lands in the Runtime Visible attributes. */
@Retention(RetentionPolicy.RUNTIME)
public @interface Visible {}
