// Inputs that once made the plugin misbehave, kept so that it cannot again.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

// A VCF record on a contig its header does not declare adds the contig to the header while
// the file is read, after the per-contig table of flipped regions was sized: the lookup read
// past that table, and a flipped region on such a contig could be missed.
TEST(Regression, FlippedRegionOnUndeclaredContig_Applied) {
    e2e::temp_dir dir;
    e2e::result r = e2e::run_plugin({"--no-version", "-d", e2e::data_path("undeclared_contigs.dups.tsv"),
                                     "--flipped-regs", e2e::data_path("undeclared_contigs.flipped.txt"), "-o",
                                     dir / "out.vcf", e2e::data_path("undeclared_contigs.vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (int c = 1; c <= 8; c++)
        expected += "chr" + std::to_string(c) + "\t100\t.\tA\tG\t.\tPASS\t.\tGT:AS\t1|0:1\t1|0:-1\n";
    expected += "chr9\t100\t.\tA\tG\t.\tPASS\t.\tGT:AS\t0|1:1\t0|1:-1\n";
    EXPECT_EQ(e2e::data_lines(e2e::read_file(dir / "out.vcf")), expected);
}

}  // namespace
