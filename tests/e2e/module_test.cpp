// The plugin module as the host loads it: which of the same-named routines its calls reach, and
// what its dynamic symbol table offers and needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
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

// The libhts the module is linked with, as the loader resolves it.
std::string linked_libhts(const std::string &module) {
    e2e::result r = e2e::run_command({"ldd", module});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(libhts\.so[^ ]* => (\S+))"))) return m[1];
    }
    throw std::runtime_error("no libhts in ldd " + module + ": " + r.out);
}

TEST(SymbolTable, DefinedSymbols_AreTheExportedRoutinesOnly) {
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
    for (const symbol &s : dynamic_symbols(PLUGIN_FILE, "--defined-only")) {
        EXPECT_EQ(s.type, 'T') << s.name;
        EXPECT_TRUE(required.count(s.name) || std::regex_match(s.name, family))
            << "unexpected export " << s.name;
        found.insert(s.name);
    }
    for (const std::string &name : required) EXPECT_TRUE(found.count(name)) << "missing export " << name;
}

TEST(SymbolTable, UndefinedSymbols_ComeFromHtslibRuntimeOrHost) {
#ifdef SANITIZER_PRELOAD
    GTEST_SKIP() << "a sanitized module imports the sanitizer runtime's interceptors instead";
#endif
    std::set<std::string> htslib;
    for (const symbol &s : dynamic_symbols(linked_libhts(PLUGIN_FILE), "--defined-only"))
        htslib.insert(s.name);
    ASSERT_TRUE(htslib.count("hts_open"));

    const std::regex runtime(R"(.+@(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+)");
    const std::regex host(R"(bcf_hdr_append_version|regidx_\w+|regitr_\w+)");
    int n_htslib = 0;
    for (const symbol &s : dynamic_symbols(PLUGIN_FILE, "--undefined-only")) {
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

}  // namespace
