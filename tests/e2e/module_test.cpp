// The plugin module as the host loads it: which of the same-named routines its calls reach, and
// what its dynamic symbol table offers and needs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "hts_files.h"

namespace {

using e2e::data_path;

// bcftools exports its own set_wmode(), init_index2()...; those of 1.16 do not know "##idx##".
// Had the plugin's calls reached them, out.vcf.gz would be written as plain VCF (the name ends
// in "my.tbi", which says nothing of the type) and no index would be called my.tbi.
TEST(Binding, ExplicitIndexName_UsesPluginsOwnWriteMode) {
    e2e::temp_dir dir;
    const std::string out = dir / "out.vcf.gz", index = dir / "my.tbi";
    e2e::result r = e2e::run_plugin({"--no-version", "-d", data_path("front.dups.tsv"), "-o",
                                     out + "##idx##" + index, "-W", data_path("front.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::file_format(out), "vcf.bgzf");
    EXPECT_EQ(e2e::index_kind(index), "TBI");
    EXPECT_FALSE(e2e::file_exists(out + ".csi"));
    EXPECT_FALSE(e2e::file_exists(out + "##idx##" + index));
    EXPECT_EQ(e2e::view(out), e2e::view(data_path("front.1.out")));
}

// The host compares its own version with the plugin's version() and warns, once, on a
// mismatch: what a user sees first on standard error.
TEST(Binding, VersionEntryPoint_HostWarnsOnceNamingBoth) {
    e2e::result host = e2e::run_bcftools({"--version"});
    ASSERT_EQ(host.out.rfind("bcftools ", 0), 0u) << host.out;
    const std::string host_version = host.out.substr(9, host.out.find('\n') - 9);
    e2e::result r = e2e::run_plugin({"-h"});
    EXPECT_EQ(r.status, 255);
    const std::string warning = "WARNING: bcftools version mismatch .. bcftools at " + host_version +
                                ", the plugin \"breltaphase\" at 1.20\n";
    EXPECT_EQ(r.full_err.substr(0, warning.size()), warning) << r.full_err;
    EXPECT_EQ(r.full_err.find("version mismatch", warning.size()), std::string::npos) << r.full_err;
    EXPECT_EQ(r.full_err.substr(warning.size()), r.err);
}

TEST(Binding, AboutEntryPoint_ListedByHost) {
    e2e::result r = e2e::run_bcftools({"plugin", "-lv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-- breltaphase --\nIntegrates phase information across sample duplicates.\n"),
              std::string::npos)
        << r.out;
}

using e2e::dynamic_symbols;
using e2e::symbol;

// The libhts the module is linked with, as the loader resolves it: the module is loaded into a
// namespace of its own, whose objects are its dependencies only. (No ldd: it cannot read a module
// built for another machine, as the cross-built one run under an emulator is.)
std::string linked_libhts(const std::string &module) {
    void *handle = dlmopen(LM_ID_NEWLM, module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) throw std::runtime_error("cannot load " + module + ": " + dlerror());
    link_map *map = nullptr;
    std::string found;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0) {
        while (map->l_prev) map = map->l_prev;
        for (; map && found.empty(); map = map->l_next)
            if (std::string_view(map->l_name).find("/libhts.so") != std::string_view::npos)
                found = map->l_name;
    }
    dlclose(handle);
    if (found.empty()) throw std::runtime_error("no libhts among the objects " + module + " loads");
    return found;
}

// Both plugins: the main one and the concordance report, linked alike.
class SymbolTable : public testing::TestWithParam<const char *> {};

TEST_P(SymbolTable, DefinedSymbols_AreTheExportedRoutinesOnly) {
    const std::set<std::string> required{"version",
                                         "about",
                                         "run",
                                         "error",
                                         "error_errno",
                                         "hts_bcf_wmode",
                                         "hts_bcf_wmode2",
                                         "set_wmode",
                                         "parse_overlap_option",
                                         "write_index_parse",
                                         "init_index2",
                                         "init_index"};
    // The family's shared routines, once built into the module, are exported too.
    const std::regex family(R"(tsv_\w+|get_median|ks_\w+_float)");
    std::set<std::string> found;
    for (const symbol &s : dynamic_symbols(GetParam(), "--defined-only")) {
        EXPECT_EQ(s.type, 'T') << s.name;
        EXPECT_TRUE(required.count(s.name) || std::regex_match(s.name, family))
            << "unexpected export " << s.name;
        found.insert(s.name);
    }
    for (const std::string &name : required) EXPECT_TRUE(found.count(name)) << "missing export " << name;
}

TEST_P(SymbolTable, UndefinedSymbols_ComeFromHtslibRuntimeOrHost) {
#ifdef SANITIZER_PRELOAD
    GTEST_SKIP() << "a sanitized module imports the sanitizer runtime's interceptors instead";
#endif
    std::set<std::string> htslib;
    for (const symbol &s : dynamic_symbols(linked_libhts(GetParam()), "--defined-only"))
        htslib.insert(s.name);
    ASSERT_TRUE(htslib.count("hts_open"));

    const std::regex runtime(R"(.+@(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+)");
    const std::regex host(R"(bcf_hdr_append_version|regidx_\w+|regitr_\w+)");
    int n_htslib = 0;
    for (const symbol &s : dynamic_symbols(GetParam(), "--undefined-only")) {
        if (s.type == 'w' || s.type == 'v') continue;  // weak: resolved if present, never required
        if (htslib.count(s.name)) {
            n_htslib++;
            continue;
        }
        // A mangled htslib name (a C routine declared inside a C++ function, as hts_expand
        // does with hts_realloc_or_die) would land here: the module would not load.
        EXPECT_TRUE(std::regex_match(s.name, runtime) || std::regex_match(s.name, host))
            << "unexpected import " << s.type << " " << s.name;
    }
    EXPECT_GT(n_htslib, 0);
}

INSTANTIATE_TEST_SUITE_P(Plugins, SymbolTable, testing::Values(PLUGIN_FILE, STATS_PLUGIN_FILE),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param).ends_with("-stats.so") ? "stats" : "main";
                         });

// The concordance report loads as its own plugin beside the main one.
TEST(Binding, StatsEntryPoints_ReportedToHost) {
    setenv("BCFTOOLS_PLUGINS", PLUGIN_DIR, 1);
    e2e::result r = e2e::run_command({"sh", "-c", std::string(BCFTOOLS) + " +breltaphase-stats -h 2>&1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("the plugin \"breltaphase-stats\" at 1.20"), std::string::npos) << r.out;
    r = e2e::run_bcftools({"plugin", "-lv"});
    EXPECT_NE(r.out.find("-- breltaphase-stats --\nReports how sample duplicates agree in phase and proposes "
                         "flipped regions.\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
