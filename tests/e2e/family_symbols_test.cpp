// The family routines are exported from the plugin under their C names, so that the host and
// sibling plugins can find them with dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

// Names of the functions the module defines and exports ("T" in nm -D).
std::set<std::string> exported_functions(const std::string &module) {
    std::set<std::string> names;
    for (const e2e::symbol &s : e2e::dynamic_symbols(module, "--defined-only"))
        if (s.type == 'T') names.insert(s.name);
    return names;
}

class FamilySymbols : public testing::TestWithParam<const char *> {};

TEST_P(FamilySymbols, Routine_ExportedWithCName) {
    static const std::set<std::string> names = exported_functions(PLUGIN_FILE);
    EXPECT_TRUE(names.count(GetParam())) << GetParam() << " is not exported from " << PLUGIN_FILE;
}

INSTANTIATE_TEST_SUITE_P(Routines, FamilySymbols,
                         testing::Values("tsv_init_delimiter", "tsv_parse_delimiter", "tsv_read_sample_id",
                                         "tsv_read_computed_gender", "get_median", "ks_ksmall_float",
                                         "ks_mergesort_float", "ks_heapadjust_float", "ks_heapmake_float",
                                         "ks_heapsort_float", "ks_combsort_float", "ks_introsort_float",
                                         "ks_shuffle_float"));

// A sibling resolves the routine by name from the loaded module and gets the module's median.
TEST(FamilySymbols, MedianLookedUpByName_Computes) {
    void *module = dlopen(PLUGIN_FILE, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using median_f = float (*)(const float *, int, const int *);
    auto median = reinterpret_cast<median_f>(dlsym(module, "get_median"));
    ASSERT_NE(median, nullptr) << dlerror();
    const float v[] = {3, std::bit_cast<float>(0x7fc00000u), 1};
    EXPECT_EQ(median(v, 3, nullptr), 2.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(median(v, 0, nullptr)), 0x7fc00000u);
    dlclose(module);
}

}  // namespace
