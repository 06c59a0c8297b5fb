#include "classfile/AttributeNames.h"

const AttributeNames& AttributeNames::get() {
    // Deliberately never freed: see the header.
    static const AttributeNames* const names = new AttributeNames();
    return *names;
}
