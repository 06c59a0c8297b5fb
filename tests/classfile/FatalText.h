#pragma once

#include <string>

#include <gtest/gtest.h>

#include "foundation/Fatal.h"
#include "foundation/LogCapture.h"

// Runs f, which must fail fatally, and returns what was logged.
template <typename F>
std::string fatalText(F f) {
    LogCapture log;
    EXPECT_THROW(f(), ZORRuntimeException);
    return log.text();
}
