// Fuzz target: arbitrary bytes read as a class file. Malformed input must
// end in the model's fatal error (ZORRuntimeException) or the invalid mark,
// never in a crash, a hang, a leak or an out-of-bounds access. Whatever
// reads is written back and the result read once more. The format check
// that guards the boot loader sees every input too: bytes it passes must be
// read and written by the model without a fatal error, and what the model
// writes from them must pass it again (a failure of either aborts).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "classfile/ClassFile.h"
#include "classfile/ClassFormatCheck.h"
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
    const bool checked = checkClassFormat(bytes.data, bytes.size, nullptr);
    if (roundTrip(bytes, &written)) {
        roundTrip(written, nullptr);
        if (checked && !checkClassFormat(written.data, written.size, nullptr)) std::abort();
    } else if (checked) {
        std::abort();
    }
    return 0;
}
