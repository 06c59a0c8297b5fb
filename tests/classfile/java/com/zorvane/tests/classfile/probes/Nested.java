package com.zorvane.tests.classfile.probes;

import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;

@Retention(RetentionPolicy.CLASS)
public @interface Nested {
    String value();
    int[] numbers() default {1, 2};
}
