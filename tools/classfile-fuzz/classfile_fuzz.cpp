// Fuzz target: arbitrary bytes read as a class file. Malformed input must
// end in the model's fatal error (ZORRuntimeException) or the invalid mark,
// never in a crash, a hang, a leak or an out-of-bounds access. Whatever
// reads is written back and the result read once more.

#include <cstddef>
#include <cstdint>
#include <new>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"

namespace {

bool roundTrip(const ZVector<unsigned char>& bytes, ZVector<unsigned char>* out) {
    try {
        DataInput in(&bytes);
        ClassFile classFile(in);
        if (classFile.isInvalid()) {
            return false;
        }
        if (out != nullptr) {
            DataOutput output(out);
            classFile.write(output);
        }
        return true;
    } catch (const ZORRuntimeException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        // Every malformed input logs its fatal error: keep the log silent.
        LogConfig::quiet = true;
        LogConfig::stdErrOnly = true;
        LogConfig::stdErrOnlyChecked = true;
        return true;
    }();
    (void)quiet;
    if (size > 1 << 20) {
        return 0;
    }
    ZVector<unsigned char> bytes(data, static_cast<int>(size));
    ZVector<unsigned char> written;
    if (roundTrip(bytes, &written)) {
        roundTrip(written, nullptr);
    }
    return 0;
}
