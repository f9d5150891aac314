// Output names of several inputs: directory, base name less one recognised ending, suffix and
// the extension of the output type.
#include <gtest/gtest.h>
#include <htslib/hts.h>

#include <ostream>
#include <string>

#include "breltaphase.h"

namespace {

struct name_case {
    // Used as the test name, so it must be unique and made of letters, digits and underscores
    // only.
    const char *label;
    const char *dir;  // --output, or null when absent
    const char *input;
    const char *sfx;
    int output_type;
    const char *expected;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the struct
// would be shown as raw bytes.
std::ostream &operator<<(std::ostream &os, const name_case &c) { return os << c.label; }

class OutputName : public testing::TestWithParam<name_case> {};

TEST_P(OutputName, DerivedFromInputSuffixAndType) {
    const name_case &c = GetParam();
    EXPECT_EQ(breltaphase::output_name(c.dir, c.input, c.sfx, c.output_type), c.expected);
}

// The two VCF types differ in extension, ".vcf" and ".vcf.gz", but both BCF types give ".bcf",
// compressed or not.
constexpr int vcf = FT_VCF, vcf_gz = FT_VCF_GZ, bcf = FT_BCF, bcf_gz = FT_BCF_GZ;

// In the first case "data/s1.vcf.gz" loses its directory and its ending, leaving "s1"; "./",
// ".phased" and ".vcf" are then put around it. The base name starts after the last slash of the
// whole text, even beyond an index marker: "data/s1.vcf.gz##idx##idx/s1.csi" leaves "s1.csi",
// whose ending is not recognised and stays. An ending may be the entire name, so ".vcf" gives an
// empty base, but "abc.bgz" is kept because ".bgz" counts only as part of ".vcf.bgz".
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputName,
    testing::Values(
        name_case{"NoOutput_CurrentDirectory", nullptr, "data/s1.vcf.gz", ".phased", vcf, "./s1.phased.vcf"},
        name_case{"EmptyOutput_CurrentDirectoryNotRoot", "", "data/s1.vcf.gz", ".phased", vcf,
                  "./s1.phased.vcf"},
        name_case{"OutputDir_BcfCompressed", "out", "data/s1.vcf.gz", ".phased", bcf_gz, "out/s1.phased.bcf"},
        name_case{"OutputDirTrailingSlash_NoSecondSlash", "out/", "data/s2.vcf.gz", ".phased", vcf_gz,
                  "out/s2.phased.vcf.gz"},
        name_case{"UncompressedBcf_BcfExtension", "out", "s1.vcf", ".phased", bcf, "out/s1.phased.bcf"},
        name_case{"DashDir_OrdinaryDirectory", "-", "s1.vcf", ".phased", vcf, "-/s1.phased.vcf"},
        name_case{"UpperCaseVcfGz_Removed", nullptr, "a.VCF.GZ", ".phased", vcf, "./a.phased.vcf"},
        name_case{"MixedCaseBcf_Removed", nullptr, "b.Bcf", ".phased", vcf, "./b.phased.vcf"},
        name_case{"BcfGz_KeptWhole", nullptr, "x.bcf.gz", ".phased", vcf, "./x.bcf.gz.phased.vcf"},
        name_case{"VcfBgz_Removed", nullptr, "y.vcf.bgz", ".phased", vcf, "./y.phased.vcf"},
        name_case{"ThreeCharacters_NothingCompared", nullptr, "abc", ".phased", vcf, "./abc.phased.vcf"},
        name_case{"WholeNameIsEnding_EmptyBase", nullptr, ".vcf", ".phased", vcf, "./.phased.vcf"},
        name_case{"WholeNameIsVcfGz_EmptyBase", nullptr, "d/.vcf.gz", ".phased", vcf, "./.phased.vcf"},
        name_case{"SevenCharacterBgz_KeptWhole", nullptr, "abc.bgz", ".phased", vcf, "./abc.bgz.phased.vcf"},
        name_case{"OtherEndings_KeptWhole", nullptr, "calls.txt", ".phased", vcf, "./calls.txt.phased.vcf"},
        name_case{"TwoEndings_OnlyLastRemoved", nullptr, "a.vcf.bcf", ".phased", vcf, "./a.vcf.phased.vcf"},
        name_case{"EmptySuffix_BaseAndExtension", nullptr, "data/s1.vcf", "", vcf, "./s1.vcf"},
        name_case{"IdxMarker_BaseAfterLastSlash", nullptr, "data/s1.vcf.gz##idx##idx/s1.csi", ".phased", vcf,
                  "./s1.csi.phased.vcf"},
        name_case{"IdxMarkerWithoutSlash_KeptWhole", nullptr, "s1.vcf.gz##idx##s1.csi", ".phased", vcf,
                  "./s1.vcf.gz##idx##s1.csi.phased.vcf"},
        name_case{"TrailingSlashInput_EmptyBase", "out", "data/", ".phased", vcf, "out/.phased.vcf"}),
    [](const testing::TestParamInfo<name_case> &info) { return std::string(info.param.label); });

}  // namespace
