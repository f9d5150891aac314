#include <gtest/gtest.h>

#include "bcftools.h"

namespace {

TEST(Version, ReportsHostAndLoadedHtslib) {
    const char *host = nullptr, *hts = nullptr;
    version(&host, &hts);
    EXPECT_STREQ(host, "1.20");
    EXPECT_STREQ(hts, hts_version());
}

}  // namespace
