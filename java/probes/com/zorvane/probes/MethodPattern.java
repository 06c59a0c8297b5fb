package com.zorvane.probes;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/** The method patterns a probe class applies to, as "class:method(parameters)". */
@Retention(RetentionPolicy.CLASS)
@Target(ElementType.TYPE)
public @interface MethodPattern {
    String[] value();
}
