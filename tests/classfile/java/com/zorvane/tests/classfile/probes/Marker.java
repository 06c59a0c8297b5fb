package com.zorvane.tests.classfile.probes;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;

/** A class-retention annotation with every kind of element value. */
@Retention(RetentionPolicy.CLASS)
public @interface Marker {
    Nested nested();
    ElementType kind();
    Class<?> type();
    String[] names();
    int number();
    char letter();
    double ratio();
}
