package com.zorvane.snapscenes;

/** A field of every primitive type, a negative zero, a self-reference and a null. */
public final class Holder extends SceneBase implements SceneConstants {
    public static int holderStatic = 99;
    public static double holderStaticDouble = -0.0;

    public boolean z = true;
    public byte b = -5;
    public char c = '\u03a9';
    public short s = -12345;
    public int i = 0x7abcdef0;
    public long j = 0x1234567890abcdefL;
    public float f = -0.0f;
    public double d = Math.PI;
    public boolean zFalse;
    public float fZero = 0.0f;
    public Object self;
    public Item item;
    public String text = "holder text";
    public Object nothing;
}
