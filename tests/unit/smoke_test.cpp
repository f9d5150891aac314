#include <gtest/gtest.h>

#include "bcftools.h"

namespace {

// The host version it reports is checked where the host prints it (Binding tests).
TEST(Version, ReportsLoadedHtslib) {
    const char *host = nullptr, *hts = nullptr;
    version(&host, &hts);
    EXPECT_NE(host, nullptr);
    EXPECT_STREQ(hts, hts_version());
}

}  // namespace
