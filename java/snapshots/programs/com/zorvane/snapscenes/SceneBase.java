package com.zorvane.snapscenes;

/** A superclass with statics of its own and an instance field. */
public class SceneBase {
    public static long baseStatic = 0x1122334455667788L;
    public static Object baseRef = new StringBuilder("base static");
    public int baseField = 7;
    public Object baseObject = Scene.class;
}
