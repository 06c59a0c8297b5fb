#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// What one parameter of a probe callback method receives, from the probe
// annotation on it.
enum CallbackParameterKind : i32 {
    CALLBACK_PARAM = 0,
    CALLBACK_PARAMS = 1,
    CALLBACK_THIS = 2,
    CALLBACK_RETURN_VALUE = 3,
    CALLBACK_THROWN_EXCEPTION = 4,
    CALLBACK_ON_ENTER_RESULT = 5,
    CALLBACK_METHOD_TIME_MS = 6,
    CALLBACK_METHOD_NAME = 7,
    CALLBACK_METHOD_SIGNATURE = 8,
    CALLBACK_METHOD_PARAMETER_TYPES = 9,
    CALLBACK_CLASS_REF = 10,
    CALLBACK_NONE = 11,       // no probe annotation
    CALLBACK_AMBIGUOUS = 12,  // more than one
};

// One parameter of a probe callback method; copied by value.
struct CallbackParameter {
    ZString type;                 // the parameter's type descriptor
    i32 kind = CALLBACK_NONE;     // CallbackParameterKind
    i32 index = -1;               // the number given by Param, else -1
    bool out = false;             // annotated Out
};
