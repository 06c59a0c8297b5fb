/*
 * Pins both version texts, so a version change must update them here.
 */
#include <gtest/gtest.h>

#include "foundation/Version.h"

TEST(Version, ShortAndBannerTexts) {
  EXPECT_STREQ(zor::kShortVersion, "31.4-277");
  EXPECT_STREQ(zor::kProductBanner, "[Zorvane Java Profiler 2031.4-b277]");
}
