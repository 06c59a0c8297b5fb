package com.zorvane.probes.triggers.actions;

/**
 * What a method-listener probe does when its method is entered, returns or
 * throws. kind is ENTER, RETURN or EXCEPTION; the object, parameters and
 * return value are null unless the probe was told to fill them; entry is the
 * number the entry of this call got (-1 when there is none).
 */
public interface Action {
    int ENTER = 0;
    int RETURN = 1;
    int EXCEPTION = 2;

    void perform(int kind, Object thisObject, Class<?> c, String methodName, String signature,
                 String parameterTypes, Object[] parameters, Object returnValue, Throwable thrown, int entry);
}
