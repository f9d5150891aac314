/*
 * Runs the plugin once, asking only for its help.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(Smoke, AboutLineAndUsage_OnHelp) {
    e2e::result r = e2e::run_plugin({"-h"});
    // Even requested help exits with the status of a failed run.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("About: Integrates phase information across sample duplicates."), std::string::npos);
}

}  // namespace
