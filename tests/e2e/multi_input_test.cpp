// Several inputs end to end: records paired only on equal alleles, groups voting across
// inputs, one output per input named after it, write mode and index taken from that name,
// and refusals of outputs that would overwrite what the run reads.
#include <gtest/gtest.h>
#include <htslib/hts.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Groups over the three inputs, and over the first two only.
const std::string dups_fixture = "multi.dups.tsv", dups_ab_fixture = "multi_ab.dups.tsv";

// Lists one level of dir, subdirectories included. A directory iterator yields entries in no fixed
// order, so the names are sorted to let callers compare them with a literal list.
std::vector<std::string> sorted_names(const std::string &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using e2e::dump_outputs;

// The fixture stems as indexed files of one format inside dir.
std::vector<std::string> indexed_inputs(const std::vector<std::string> &stems, const e2e::temp_dir &dir,
                                        const std::string &format) {
    // The paths keep the order of stems, so inputs[i] belongs to stems[i]; the missing-index test
    // relies on this when it names inputs[1] in the expected error.
    std::vector<std::string> paths;
    for (const std::string &stem : stems)
        paths.push_back(e2e::make_indexed(e2e::data_path(stem + ".vcf"), dir, format));
    return paths;
}

// The tests build their inputs in dir itself, so a separate subdirectory leaves only what the run
// wrote to be listed and dumped.
std::string make_out_dir(const e2e::temp_dir &dir) {
    fs::create_directory(dir / "out");
    return dir / "out";
}

// ---------------------------------------------------------------------------------------------
// Outputs of two and three inputs, on VCF.gz and on BCF inputs.

struct multi_case {
    // First half of the generated test name, and what a failure message prints for the case.
    const char *label;
    // Fixture names without ".vcf", in the order the inputs are given to the run. Their number
    // also selects the duplicates file: two stems take the two-input one, any other number the
    // three-input one.
    std::vector<std::string> stems;
    // Extra options, placed after the common ones and before the inputs.
    std::vector<std::string> args;
    bool through_list;  // name the inputs in a --vcfs-file list
    // Fixture holding the expected dump of the whole output directory, the same one for VCF.gz and
    // for BCF inputs.
    const char *expected;
};

// GoogleTest prints parameters through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, const multi_case &c) { return os << c.label; }

// The parameter is a tuple because testing::Combine crosses the cases with the input formats:
// first the case, then the format.
class MultiInput : public testing::TestWithParam<std::tuple<multi_case, std::string>> {};

TEST_P(MultiInput, EachOutputHoldsItsInputsRecords) {
    const auto &[c, format] = GetParam();
    e2e::temp_dir dir;
    const std::string out = make_out_dir(dir);
    std::vector<std::string> inputs = indexed_inputs(c.stems, dir, format);

    // The groups have to fit the inputs: the three-input file is used only when multi_c takes
    // part.
    const std::string &dups = c.stems.size() == 2 ? dups_ab_fixture : dups_fixture;
    // --no-version keeps version and command lines out of the output headers; they would differ
    // between runs and break the comparison with a stored file.
    std::vector<std::string> args{"--no-version", "-d", e2e::data_path(dups), "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.through_list) {
        // One path per line, each ended by a newline. The positional "ignored.vcf.gz" is never
        // created here, so a zero status and an empty standard error show that the list replaces
        // the positional inputs instead of adding to them.
        std::string list;
        for (const std::string &in : inputs) list += in + "\n";
        e2e::write_file(dir / "inputs.txt", list);
        args.insert(args.end(), {"--vcfs-file", dir / "inputs.txt", "ignored.vcf.gz"});
    } else {
        args.insert(args.end(), inputs.begin(), inputs.end());
    }
    e2e::result r = e2e::run_plugin(args);
    // Stops here on failure, since a dump of a failed run's outputs would only bury the error
    // text.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dump_outputs(out), e2e::read_file(e2e::data_path(c.expected)));
}

// Inputs in the order they are passed to the run; the reversed case spells out its own list.
const std::vector<std::string> two{"multi_a", "multi_b"}, three{"multi_a", "multi_b", "multi_c"};

// Six cases times two formats give twelve tests. The reversed, two-thread and listed variants
// share the expected file of the plain case, which pins down that neither input order, nor
// threads, nor the way the inputs are named changes the outputs.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiInput,
    testing::Combine(
        testing::Values(
            multi_case{"TwoInputs", two, {}, false, "multi.two.out"},
            multi_case{"ThreeInputs", three, {}, false, "multi.three.out"},
            multi_case{
                "ThreeInputsReversed", {"multi_c", "multi_b", "multi_a"}, {}, false, "multi.three.out"},
            multi_case{"ThreeInputsTwoThreads", three, {"--threads", "2"}, false, "multi.three.out"},
            multi_case{"ThreeInputsListed", three, {}, true, "multi.three.out"},
            multi_case{"TwoInputsListed", two, {}, true, "multi.two.out"}),
        testing::Values("vcf.gz", "bcf")),
    [](const auto &info) {
        // The format becomes a word because a test name cannot hold the dot of "vcf.gz". TwoInputs
        // with "bcf" is thus named TwoInputs_Bcf.
        std::string format = std::get<1>(info.param) == "bcf" ? "Bcf" : "VcfGz";
        return std::string(std::get<0>(info.param).label) + "_" + format;
    });

// Without --output, or with an empty one, the outputs go to the current directory; a trailing
// "/" on the directory adds no second one.
struct dir_case {
    const char *label;
    // An empty list leaves -o out altogether, which is a different case from passing -o with an
    // empty string.
    std::vector<std::string> output_args;
    const char *subdir;  // where the outputs land, relative to the working directory
};

std::ostream &operator<<(std::ostream &os, const dir_case &c) { return os << c.label; }

// Runs the two-input case with a changed working directory and looks for the outputs relative to
// it.
class OutputDirectory : public testing::TestWithParam<dir_case> {};

TEST_P(OutputDirectory, OutputsLandThere) {
    const dir_case &c = GetParam();
    // The inputs get a directory of their own: when the outputs land in the working directory
    // itself, inputs kept there would mix with them in the dump.
    e2e::temp_dir inputs_dir, work;
    // For "." the directory already exists, which create_directory accepts without an error.
    fs::create_directory(work / c.subdir);
    std::vector<std::string> inputs = indexed_inputs(two, inputs_dir, "vcf.gz");
    std::vector<std::string> args{"--no-version", "-d", e2e::data_path(dups_ab_fixture)};
    args.insert(args.end(), c.output_args.begin(), c.output_args.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    // The run starts inside work, so a relative -o value resolves there; the paths of the inputs
    // and of the duplicates file must stay valid from that directory.
    e2e::result r = e2e::run_plugin(args, {.cwd = work.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dump_outputs(work / c.subdir), e2e::read_file(e2e::data_path("multi.two.out")));
}

// All four cases expect the same contents and differ only in place. With two inputs "-" is an
// ordinary directory name, not standard output.
INSTANTIATE_TEST_SUITE_P(Cases, OutputDirectory,
                         testing::Values(dir_case{"NoOutput_CurrentDirectory", {}, "."},
                                         dir_case{"EmptyOutput_CurrentDirectory", {"-o", ""}, "."},
                                         dir_case{"TrailingSlash_IntoDirectory", {"-o", "out/"}, "out"},
                                         dir_case{"DashOutput_DirectoryNamedDash", {"-o", "-"}, "-"}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Write mode and index follow the derived name.

struct mode_case {
    const char *label;
    std::vector<std::string> args;
    // Follows "<stem>.phased" in the output name and starts with its own dot.
    const char *extension;
    // Format and compression as htslib detects them when it reads the finished file back, not as
    // the options asked for them.
    htsExactFormat format;
    htsCompression compression;
    // Appended to the full output name, as in multi_a.phased.vcf.gz.csi.
    const char *index_extension;  // empty: no index
};

std::ostream &operator<<(std::ostream &os, const mode_case &c) { return os << c.label; }

// Checks each output three ways: by its name, by its records and by the format found in the file,
// and tries the index where one is expected.
class WriteMode : public testing::TestWithParam<mode_case> {};

TEST_P(WriteMode, FollowsOutputName) {
    const mode_case &c = GetParam();
    e2e::temp_dir dir;
    const std::string out = make_out_dir(dir);
    std::vector<std::string> inputs = indexed_inputs(two, dir, "vcf.gz");
    std::vector<std::string> args{"--no-version", "-d", e2e::data_path(dups_ab_fixture), "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    e2e::result r = e2e::run_plugin(args);
    ASSERT_EQ(r.status, 0) << r.err;

    // Built already in sorted order: multi_a comes before multi_b, and a name sorts before the
    // same name with an index ending. For "-O z -W" the list is multi_a.phased.vcf.gz,
    // multi_a.phased.vcf.gz.csi, then the same two for multi_b.
    std::vector<std::string> expected_names;
    for (const char *stem : {"multi_a", "multi_b"}) {
        std::string name = std::string(stem) + ".phased" + c.extension;
        expected_names.push_back(name);
        // Tests the first character, which is the terminating zero when the ending is the empty
        // string.
        if (*c.index_extension) expected_names.push_back(name + c.index_extension);
    }
    // An exact match, so an index that was not asked for or a leftover temporary file fails the
    // test as well.
    EXPECT_EQ(sorted_names(out), expected_names);
    // One expected dump serves every mode: the way of writing must not change the records.
    EXPECT_EQ(dump_outputs(out), e2e::read_file(e2e::data_path("multi.two.out")));

    for (const char *stem : {"multi_a", "multi_b"}) {
        const std::string path = out + "/" + stem + ".phased" + c.extension;
        // On reading, htslib recognises the format from the contents, so a file whose name and
        // contents disagree is caught here.
        htsFile *fp = hts_open(path.c_str(), "r");
        // Has to be fatal, because the next lines dereference what hts_get_format() returns for
        // fp.
        ASSERT_NE(fp, nullptr) << path;
        EXPECT_EQ(hts_get_format(fp)->format, c.format) << path;
        EXPECT_EQ(hts_get_format(fp)->compression, c.compression) << path;
        hts_close(fp);
        if (*c.index_extension) {
            // Region access goes through the index written next to the output.
            e2e::result q = e2e::run_bcftools({"view", "-H", "-r", "chr1:300", path});
            EXPECT_EQ(q.status, 0) << q.err;
            // The tabs on both sides make 300 the whole position, so 3000 would not match; -H
            // keeps header lines out of the searched text.
            EXPECT_NE(q.out.find("chr1\t300\t"), std::string::npos) << path;
        }
    }
}

// The "-O u" and "-O u3" cases expect bgzf because the mode follows the derived name, and that
// ends in .bcf with or without compression asked for. A bare -W gives a .csi index for both
// formats; .tbi has to be requested by name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteMode,
    testing::Values(
        mode_case{"Default_PlainVcf", {}, ".vcf", vcf, no_compression, ""},
        mode_case{"PlainVcfOption_PlainVcf", {"-O", "v"}, ".vcf", vcf, no_compression, ""},
        mode_case{"CompressedVcf_Bgzf", {"-O", "z"}, ".vcf.gz", vcf, bgzf, ""},
        mode_case{"CompressedBcf_Bgzf", {"-O", "b"}, ".bcf", bcf, bgzf, ""},
        mode_case{"UncompressedBcf_WrittenCompressed", {"-O", "u"}, ".bcf", bcf, bgzf, ""},
        mode_case{"UncompressedBcfWithLevel_Accepted", {"-O", "u3"}, ".bcf", bcf, bgzf, ""},
        mode_case{"CompressedVcfIndexed_Csi", {"-O", "z", "-W"}, ".vcf.gz", vcf, bgzf, ".csi"},
        mode_case{"CompressedVcfIndexed_Tbi", {"-O", "z", "--write-index=tbi"}, ".vcf.gz", vcf, bgzf, ".tbi"},
        mode_case{"BcfIndexed_Csi", {"-O", "b", "-W"}, ".bcf", bcf, bgzf, ".csi"},
        mode_case{"UncompressedBcfIndexed_Csi", {"-O", "u", "-W"}, ".bcf", bcf, bgzf, ".csi"}),
    [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// An input without an index stops the run before any output exists.

class MissingIndex : public testing::TestWithParam<std::string> {};

TEST_P(MissingIndex, ErrorOpeningAndNoOutput) {
    e2e::temp_dir dir;
    const std::string out = make_out_dir(dir);
    std::vector<std::string> inputs = indexed_inputs(three, dir, GetParam());
    // The second of three inputs loses its index, so the failure comes after an input that is
    // complete.
    fs::remove(inputs[1] + ".csi");
    std::vector<std::string> args{"--no-version", "-d", e2e::data_path(dups_fixture), "-o", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    e2e::result r = e2e::run_plugin(args);
    EXPECT_EQ(r.status, 255);
    // Standard error is compared whole: htslib's own message first, then the plugin's. A change in
    // either wording has to be carried over here.
    EXPECT_EQ(r.err, "[E::idx_find_and_load] Could not retrieve index file for '" + inputs[1] +
                         "'\nError opening " + inputs[1] + ": could not load index\n");
    // The directory itself was made by the test; it must still be empty, with no output begun even
    // for the intact first input.
    EXPECT_TRUE(sorted_names(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, MissingIndex, testing::Values("vcf.gz", "bcf"),
                         [](const auto &info) { return info.param == "bcf" ? "Bcf" : "VcfGz"; });

// ---------------------------------------------------------------------------------------------
// Refusals: an output that is a file the run reads, or two inputs with one output name.
// Every case runs inside a fresh tree and must leave it exactly as it was.

// Every entry of a tree with its size and a hash of its content (a symbolic link by its
// target).
std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // Links are tested first because is_directory() follows them and would judge the target
        // instead.
        if (e.is_symlink())
            tree[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            tree[rel] = "dir";
        else {
            // Size and hash keep a mismatch readable where raw compressed bytes would not be.
            // std::hash is only guaranteed to repeat within one execution, which suffices as both
            // snapshots are taken in the same test.
            const std::string content = e2e::read_file(e.path().string());
            tree[rel] = std::to_string(content.size()) + " bytes, hash " +
                        std::to_string(std::hash<std::string>{}(content));
        }
    }
    return tree;
}

// A fixture made indexed in dir and moved to rel (with its index).
void place_indexed(const std::string &fixture, const e2e::temp_dir &dir, const std::string &format,
                   const std::string &rel) {
    // The result is renamed away at once, which frees the name "made" for the next call;
    // make_tree() places multi_a.vcf four times this way.
    std::string made = e2e::make_indexed(e2e::data_path(fixture), dir, format, "made");
    // rename() does not create directories. For a name without a folder, such as s.vcf.gz, the
    // parent is the tree's root and nothing is created.
    fs::create_directories(fs::path(dir / rel).parent_path());
    fs::rename(made, dir / rel);
    // The index is looked up by the name of its data file, so both must be renamed alike.
    fs::rename(made + ".csi", dir / (rel + ".csi"));
}

// Builds what the refusal cases name: two inputs with one base name in different folders, two that
// differ only in their ending, a link to an input, and one small file for each option that reads a
// file. The cases use names relative to the root, so the run has to start there.
void make_tree(const e2e::temp_dir &dir) {
    place_indexed("multi_a.vcf", dir, "vcf.gz", "in/multi_a.vcf.gz");
    place_indexed("multi_b.vcf", dir, "vcf.gz", "in/multi_b.vcf.gz");
    place_indexed("multi_a.vcf", dir, "vcf.gz", "in2/multi_a.vcf.gz");
    place_indexed("multi_a.vcf", dir, "vcf.gz", "s.vcf.gz");
    place_indexed("multi_a.vcf", dir, "bcf", "s.BCF");
    fs::create_directory(dir / "out");
    // A relative link target is resolved from the folder holding the link, here the root of the
    // tree.
    fs::create_symlink("in/multi_a.vcf.gz", dir / "link.vcf.gz");
    e2e::write_file(dir / "dups.tsv", "A1\tA2\n");
    e2e::write_file(dir / "flip.txt", "chr1:1-1000\tA1\n");
    e2e::write_file(dir / "list.txt", "in/multi_a.vcf.gz\n");
    e2e::write_file(dir / "regions.txt", "chr1\t1\t1000\n");
    e2e::write_file(dir / "targets.txt", "chr1\t100\n");
}

struct refusal_case {
    const char *label;
    std::vector<std::string> args;  // after -d dups.tsv, run inside the tree
    // The complete standard error, final newline included.
    const char *message;
};

std::ostream &operator<<(std::ostream &os, const refusal_case &c) { return os << c.label; }

// Each case must end with its one message, nothing on standard output and an unchanged tree.
class Refusal : public testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, StopsBeforeAnyOutput) {
    const refusal_case &c = GetParam();
    e2e::temp_dir dir;
    make_tree(dir);
    // Taken after the tree is complete and before the run, so any difference found later comes
    // from the run.
    const auto before = snapshot(dir.path());
    std::vector<std::string> args{"--no-version", "-d", "dups.tsv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::result r = e2e::run_plugin(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    // Comparing whole maps catches new, missing and altered entries alike, including an output
    // truncated before the refusal.
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Derived names drop the input's ending, in either case of letters, then add suffix and extension:
// s.vcf.gz and s.BCF both become ./s.phased.vcf. With an empty suffix and "-O z",
// in/multi_a.vcf.gz written into "in" gets its own name back. The "..": and link cases show that
// files are compared, not spellings, while messages quote paths as given. In SecondOutputOntoInput
// the first output, in/multi_a.vcf.gz, is no input of that run, so only the second is refused, yet
// the first must stay untouched. A leading "^" and an "##idx##" part do not belong to the file
// name compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    testing::Values(
        refusal_case{"SameBaseNameInTwoFolders",
                     {"-o", "out", "in/multi_a.vcf.gz", "in2/multi_a.vcf.gz"},
                     "Error: the inputs in/multi_a.vcf.gz and in2/multi_a.vcf.gz would both be written to "
                     "out/multi_a.phased.vcf\n"},
        refusal_case{"NamesDifferingInRemovedEnding",
                     {"s.vcf.gz", "s.BCF"},
                     "Error: the inputs s.vcf.gz and s.BCF would both be written to ./s.phased.vcf\n"},
        refusal_case{"EmptySuffixIntoInputDirectory",
                     {"--suffix", "", "-O", "z", "-o", "in", "in/multi_a.vcf.gz", "in/multi_b.vcf.gz"},
                     "Error: the output in/multi_a.vcf.gz would overwrite in/multi_a.vcf.gz, which this run "
                     "reads\n"},
        refusal_case{
            "EmptySuffixIntoInputDirectoryByOtherPath",
            {"--suffix", "", "-O", "z", "-o", "./in2/../in", "in/multi_a.vcf.gz", "in/multi_b.vcf.gz"},
            "Error: the output ./in2/../in/multi_a.vcf.gz would overwrite in/multi_a.vcf.gz, which this "
            "run reads\n"},
        refusal_case{"SecondOutputOntoInput_FirstNotCreated",
                     {"--suffix", "", "-O", "z", "-o", "in/", "in2/multi_a.vcf.gz", "in/multi_b.vcf.gz"},
                     "Error: the output in/multi_b.vcf.gz would overwrite in/multi_b.vcf.gz, which this run "
                     "reads\n"},
        refusal_case{"OneInputOntoItself",
                     {"-o", "in/multi_a.vcf.gz", "in/multi_a.vcf.gz"},
                     "Error: the output in/multi_a.vcf.gz would overwrite in/multi_a.vcf.gz, which this run "
                     "reads\n"},
        refusal_case{
            "OneInputOntoItselfThroughDotDot",
            {"-o", "./in2/../in/multi_a.vcf.gz", "in/multi_a.vcf.gz"},
            "Error: the output ./in2/../in/multi_a.vcf.gz would overwrite in/multi_a.vcf.gz, which this "
            "run reads\n"},
        refusal_case{
            "OneInputOntoItselfThroughSymlink",
            {"-o", "link.vcf.gz", "in/multi_a.vcf.gz"},
            "Error: the output link.vcf.gz would overwrite in/multi_a.vcf.gz, which this run reads\n"},
        refusal_case{"OneInputWithNamedIndexOntoItself",
                     {"-o", "in/multi_a.vcf.gz", "in/multi_a.vcf.gz##idx##in/multi_a.vcf.gz.csi"},
                     "Error: the output in/multi_a.vcf.gz would overwrite in/multi_a.vcf.gz, which this run "
                     "reads\n"},
        refusal_case{"OntoDuplicatesFile",
                     {"-o", "dups.tsv", "in/multi_a.vcf.gz"},
                     "Error: the output dups.tsv would overwrite dups.tsv, which this run reads\n"},
        refusal_case{"OntoFlippedRegionsFile",
                     {"--flipped-regs", "flip.txt", "-o", "./flip.txt", "in/multi_a.vcf.gz"},
                     "Error: the output ./flip.txt would overwrite flip.txt, which this run reads\n"},
        refusal_case{"OntoVcfsFileList",
                     {"--vcfs-file", "list.txt", "-o", "list.txt"},
                     "Error: the output list.txt would overwrite list.txt, which this run reads\n"},
        refusal_case{"OntoRegionsFile",
                     {"-R", "regions.txt", "-o", "regions.txt", "in/multi_a.vcf.gz"},
                     "Error: the output regions.txt would overwrite regions.txt, which this run reads\n"},
        refusal_case{"OntoTargetsFile",
                     {"-T", "targets.txt", "-o", "targets.txt", "in/multi_a.vcf.gz"},
                     "Error: the output targets.txt would overwrite targets.txt, which this run reads\n"},
        refusal_case{"OntoExcludedTargetsFile",
                     {"-T", "^targets.txt", "-o", "targets.txt", "in/multi_a.vcf.gz"},
                     "Error: the output targets.txt would overwrite targets.txt, which this run reads\n"},
        refusal_case{"IndexOntoDuplicatesFile",
                     {"-W", "-o", "out/x.vcf.gz##idx##dups.tsv", "in/multi_a.vcf.gz"},
                     "Error: the output dups.tsv would overwrite dups.tsv, which this run reads\n"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
