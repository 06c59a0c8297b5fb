package com.zorvane.snapscenes;

/** An interface with static fields that its implementors inherit. */
public interface SceneConstants {
    int IFACE_INT = Integer.parseInt("4242");
    Object IFACE_REF = new StringBuilder("interface static");
}
