#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The format check of class-file bytes before the agent defines them into a
// loader that trusts its classes: the boot loader parses them without the
// checks a plain loader makes and without verifying their code, so a broken
// index or length there crashes the JVM instead of raising ClassFormatError.
//
// Checked: the structure and every count and length (attribute lengths
// against the bodies they announce), every constant-pool index against the
// pool and the tag it must have, the cross-references of the pool, modified
// UTF-8, names and descriptors, the access flags of the class, its fields
// and methods, duplicate members, the attributes the JVM and the class-file
// model read (where they may stand and how often), and the static form of
// every method's code: opcodes, operands, local-variable indices, branch
// targets, switch tables, exception ranges and stack-map frames. Not
// checked: the types of the code (the data-flow verification).
//
// Constants the class-file model does not read (dynamic constants, module
// entries) are refused as well. Never throws for any input; true when the
// bytes pass, else false and `reason` (when given) says what is wrong.
bool checkClassFormat(const u8* bytes, i32 size, ZString* reason);
