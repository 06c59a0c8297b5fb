#pragma once

#include "foundation/ZString.h"

// The attribute names that the model gives a class of its own, plus the
// names it looks attributes up by. Process-wide constants: made once, at the
// first use, and never destroyed (the JVM may call the agent while static
// destructors run).
struct AttributeNames {
    ZString code{"Code"};
    ZString constantValue{"ConstantValue"};
    ZString deprecated{"Deprecated"};
    ZString exceptions{"Exceptions"};
    ZString innerClasses{"InnerClasses"};
    ZString lineNumberTable{"LineNumberTable"};
    ZString localVariableTable{"LocalVariableTable"};
    ZString sourceFile{"SourceFile"};
    ZString synthetic{"Synthetic"};
    ZString localVariableTypeTable{"LocalVariableTypeTable"};
    ZString stackMapTable{"StackMapTable"};
    ZString runtimeInvisibleAnnotations{"RuntimeInvisibleAnnotations"};
    ZString runtimeVisibleAnnotations{"RuntimeVisibleAnnotations"};
    ZString runtimeInvisibleParameterAnnotations{"RuntimeInvisibleParameterAnnotations"};

    static const AttributeNames& get();
};
