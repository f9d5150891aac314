// Runs that must stop: exit status 255 and the exact message, never a run that passes for
// complete; outputs that must not have been created (a stop before the outputs are opened);
// and no input changed (run_plugin checks that for every run). Then the same kinds of runs on
// intact files, which complete.
//
// Every run takes its inputs from one set of files made once (see inputs below). In arguments,
// messages and paths, {dir} stands for the run's own scratch directory (also its working
// directory), {in} for the shared inputs' directory, {data} for tests/data and {usage} for the
// usage text; a run over several input formats has {fmt} for the format (vcf.gz or bcf) and
// {O} for its -O letter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using support::damage;

// ---------------------------------------------------------------------------------------------
// The inputs

// Two cohorts that share one person, long enough to span several compressed blocks, so that a
// cut or a damaged byte falls in the middle of the records.
std::string cohort_vcf(const std::vector<std::string> &samples, int seed, int n_sites = 6000) {
    // The contig is declared with its length, and the last default site, 100 + 10 * 5999 = 60090,
    // lies well inside it. With several inputs the plugin reads through an index, so positions
    // have to rise along the file, which the loop below ensures.
    std::string text = e2e::vcf_header({{"chr1", 248956422}}, samples);
    // Three phased genotypes and one unphased, so a file holds both kinds of records. The array
    // size is tied to the % 4 below: a fifth entry would not be drawn unless that number changes
    // too.
    static const char *gts[] = {"0|1", "1|0", "0/1", "1|1"};
    // The generator state is unsigned because the multiplication below overflows at nearly each
    // step: unsigned arithmetic wraps by definition, while signed overflow would be undefined. The
    // same seed gives the same text on each run, which the exact messages of the tests rely on.
    unsigned state = static_cast<unsigned>(seed);
    // Sites stand at 100, 110, 120 and so on, the ten-base gaps leaving room to insert a line
    // between two records in order. Fewer sites give a prefix of the longer file, since n_sites
    // does nothing but end the loop: tiny.vcf holds the first five records of a.vcf.
    for (int i = 0; i < n_sites; i++) {
        text += "chr1\t" + std::to_string(100 + 10 * i) + "\t.\tA\tG\t.\tPASS\t.\tGT:AS";
        for (size_t s = 0; s < samples.size(); s++) {
            // One step of a linear congruential generator for each sample, so the values depend on
            // the number of samples as well as on the seed. The low bits of such a generator
            // repeat after a short period, which is why the fields below are taken from bit 16 and
            // from bit 20 upwards.
            state = state * 1103515245u + 12345u;
            // With seed 3 the first state is 3 * 1103515245 + 12345 = 3310558080. Shifted by 16 it
            // is 50515, and 50515 % 4 = 3 picks "1\|1"; shifted by 20 it is 3157, and 3157 % 7 = 0
            // gives AS -3. AS thus ranges from -3 to 3. The cast to int comes before the
            // subtraction, as an unsigned 0 - 3 would print as 4294967293.
            text +=
                std::string("\t") + gts[(state >> 16) % 4] + ":" + std::to_string(int((state >> 20) % 7) - 3);
        }
        // The newline ends the record after its last sample column. The line is complete here, so
        // a cut line in a test file comes from damage or from an insertion done later.
        text += "\n";
    }
    // The text ends with a newline, so a file written from it has no partial last line.
    return text;
}

// An uncompressed BCF with the header of `vcf` and the records of the same file less its
// second sample (the two share their header's dictionaries): records whose sample count differs
// from their header's. Made in dir.
std::string spliced_bcf(const std::string &vcf, const e2e::temp_dir &dir) {
    // The bytes of a BCF as its header and records stand, out of the BGZF blocks some hosts add.
    const auto raw_bcf = [&](std::vector<std::string> args) {
        // The caller gives just the input and its selection; the subcommand and output options go
        // in front, since bcftools expects "view" first. --no-version keeps bcftools from adding
        // its version and command lines to the header, which would differ between the two calls.
        args.insert(args.begin(), {"view", "--no-version", "-Ou", "-o", dir / "raw.bcf"});
        e2e::run_bcftools(args);
        // The bytes are taken into memory at once because the next call writes to the same
        // raw.bcf.
        const std::string bytes = e2e::read_file(dir / "raw.bcf");
        // 1f 8b are the first two bytes of a gzip member, and so of a BGZF block. A file that
        // starts with them is decompressed first; otherwise the offsets computed below would point
        // into compressed data.
        return bytes.starts_with("\x1f\x8b") ? e2e::run_command({BGZIP, "-dc", dir / "raw.bcf"}).out : bytes;
    };
    const auto header_size = [](const std::string &bcf) {
        // BCF starts with five magic bytes, then the header length as a 32-bit number, then the
        // header text of that length. The records follow directly.
        uint32_t l_text = 0;
        // Copying the four bytes avoids a misaligned read, as offset 5 is no multiple of 4. The
        // value comes out in the host's byte order, so this needs a little-endian host, and a
        // string of at least nine bytes.
        memcpy(&l_text, bcf.data() + 5, sizeof l_text);  // after the magic; BCF is little-endian
        // 5 magic bytes and 4 length bytes make the 9: a header text of 200 bytes puts the first
        // record at offset 209. The length is widened to size_t before the addition.
        return 9 + static_cast<size_t>(l_text);
    };
    // The first call ends before the second starts, as declarators are evaluated in order, so
    // sharing raw.bcf is sound. -s S1 keeps one sample per record. -I stops bcftools from
    // recomputing AC and AN for the subset: those fields would refer to INFO entries that the
    // two-sample header does not have.
    const std::string with_header = raw_bcf({vcf}), with_records = raw_bcf({"-I", "-s", "S1", vcf});
    // The directory is the one shared by the tests, so the intermediate file is taken out of it.
    fs::remove(dir / "raw.bcf");
    // The joined file announces two samples in its header, while each record states one in its own
    // count field. The BcfRecordOfAnotherSampleCount run expects this as "has 1 sample columns
    // where the header has 2".
    return with_header.substr(0, header_size(with_header)) + with_records.substr(header_size(with_records));
}

// The result is part of file names under big/ and, through them, of the expected messages. Some
// runs spell the names out, such as {in}/big/noeof.bcf and {in}/big/scrambled.{fmt}, so a changed
// word here must be changed there too. A new kind of damage would fall through to "scrambled" and
// collide with the existing file until it gets its own branch.
const char *damage_name(damage how) {
    return how == damage::cut_in_half ? "cut" : how == damage::no_eof_block ? "noeof" : "scrambled";
}

// In {in}: the cohorts a.vcf (S1, S2; also a.vcf.gz with a .csi and a .tbi index, a.bcf, stem.bcf
// indexed as stem.csi, and cut short: a.cut.vcf), b.vcf.gz
// (S1_rep, S3) and tiny.vcf (a of five sites; its mutated copies cut_after_pos.vcf,
// header_among_records.vcf, pos_no_number.vcf, and sample_count.bcf, of one sample per record), with
// dups_one.tsv (S1 with S2), dups_two.tsv (S1 with S1_rep), dups_b.tsv (S1_rep with S3) and flipped.txt;
// binary.dups.tsv, of a kind htslib will not open; an empty empty.list; front/a.vcf.gz and front/b.vcf.gz
// (front.vcf, indexed) and front/unindexed.vcf.gz; big/whole.{fmt} and its damaged copies
// big/<cut|noeof|scrambled>.{fmt}; errors.{fmt} and float_tag.{fmt} of the fixtures.
struct inputs {
    // Declared first, so the directory exists before the constructor body writes into it and is
    // destroyed after the path strings.
    e2e::temp_dir dir;
    // Paths used by the runs on intact files, which build their arguments in code. The failing
    // runs reach the same files by name through {in}, so renaming a file here also means changing
    // the tables below.
    std::string a_gz, a_bcf, b_gz, a_vcf, dups_one, dups_two, flipped;

    // The order of the steps matters: each file is written before the step that copies, compresses
    // or indexes it.
    inputs() {
        a_vcf = dir / "a.vcf";
        // Samples S1 and S2 sit in one file, which lets dups_one.tsv pair two samples of the same
        // input.
        e2e::write_file(a_vcf, cohort_vcf({"S1", "S2"}, 3));
        // Another seed than a.vcf's, so S1_rep is no plain copy of S1, while the sites are the
        // same in both files. Runs over both inputs therefore meet at each position.
        e2e::write_file(dir / "b.vcf", cohort_vcf({"S1_rep", "S3"}, 5));
        // The same samples and seed as a.vcf with five sites, at 100, 110, 120, 130 and 140. Its
        // small size also serves the run where a full disk is to be noticed at the close rather
        // than during the records.
        e2e::write_file(dir / "tiny.vcf", cohort_vcf({"S1", "S2"}, 3, 5));
        // Mutated copies of tiny.vcf: a line cut after POS, and a header line among the records.
        const std::string tiny = e2e::read_file(dir / "tiny.vcf"), third = "chr1\t120\t";
        // The bad line goes in front of the record at 120, so positions still rise (110, 115, 120)
        // and two good records come first. The insertion works on a copy, since tiny is used again
        // below. If the third record's position changed, find would return npos and insert would
        // throw, rather than leave an unmutated file.
        e2e::write_file(dir / "cut_after_pos.vcf", std::string(tiny).insert(tiny.find(third), "chr1\t115\n"));
        // Past the header this line is read as a record. It has no tab, so the whole text is taken
        // as the contig name, which is why the expected message names the record
        // "##INFO=<ID=X,Number=1,Type=Integer>:1".
        e2e::write_file(dir / "header_among_records.vcf",
                        std::string(tiny).insert(tiny.find(third), "##INFO=<ID=X,Number=1,Type=Integer>\n"));
        // Here the second column is present but is no number, so the message can name the contig
        // chr1 without a position.
        e2e::write_file(dir / "pos_no_number.vcf", std::string(tiny).insert(tiny.find(third), "chr1\tabc\n"));
        // tiny.vcf has to be written already, as bcftools reads it from the disk to make both
        // halves.
        e2e::write_file(dir / "sample_count.bcf", spliced_bcf(dir / "tiny.vcf", dir));
        // The compressed copy gets a .csi index beside it. Runs with several inputs or with -r
        // need one, and the overwrite runs name it as their forbidden output.
        a_gz = e2e::make_indexed(a_vcf, dir, "vcf.gz");
        b_gz = e2e::make_indexed(dir / "b.vcf", dir, "vcf.gz");
        // Its index, a.bcf.csi, is the target of OutputOverInputIndex and of the report's run of
        // the same kind.
        a_bcf = e2e::make_indexed(a_vcf, dir, "bcf");
        // With both kinds of index present, the runs can check that either one is refused as an
        // output: OutputOverInputTbiIndex names the .tbi, OutputIndexOverInputIndex the .csi.
        e2e::run_bcftools({"index", "-t", a_gz});  // a.vcf.gz.tbi beside its .csi
        // An index named for the data file without its extension, as htslib looks for one too.
        fs::rename(e2e::make_indexed(a_vcf, dir, "bcf", "stem") + ".csi", dir / "stem.csi");
        // Read by the two runs on an uncompressed BCF, once as a named file and once on standard
        // input.
        e2e::run_bcftools({"view", "--no-version", "-Ou", "-o", dir / "a.u.bcf", a_vcf});
        // Plain text has no end marker, so a cut shows only if it leaves a line unfinished. The
        // run on this file expects a parse error; a change to cohort_vcf that moves the midpoint
        // to the end of a line would take that error away.
        support::damaged_copy(a_vcf, damage::cut_in_half, dir / "a.cut.vcf");
        // In the compressed copy the cut is found by the lost end-of-file block, wherever in a
        // line it falls.
        support::damaged_copy(a_gz, damage::cut_in_half, dir / "a.cut.vcf.gz");
        dups_one = dir / "dups_one.tsv";
        // A pair within one input, for runs with a.vcf in some form as the single input.
        e2e::write_file(dups_one, "S1\tS2\n");
        dups_two = dir / "dups_two.tsv";
        // A pair across two inputs: S1 is in a.vcf.gz and S1_rep in b.vcf.gz, so a run needs both
        // files to find its samples.
        e2e::write_file(dups_two, "S1\tS1_rep\n");
        // Both samples are in b.vcf.gz. A second input beside it then holds no member of a pair,
        // as Stats_FloatTagOfNoMember needs.
        e2e::write_file(dir / "dups_b.tsv", "S1_rep\tS3\n");
        flipped = dir / "flipped.txt";
        // The region covers the sites from 100 to 5000, (5000 - 100) / 10 + 1 = 491 of the 6000 in
        // a.vcf, so records inside and outside a flipped region both occur.
        e2e::write_file(flipped, "chr1:100-5000\tS2\n");
        // A well-formed pair but for one control byte after S2, which is enough for htslib not to
        // take the file for text.
        e2e::write_file(dir / "binary.dups.tsv", std::string("S1\tS2\x01\n"));
        // The length is given because the text holds a zero byte, at which a plain C string would
        // end. It counts 4 letters, 2 version bytes and the 10 characters of "not really": 16. The
        // version bytes 3 and 0 are what the messages show as "CRAM version 3.0"; the remainder is
        // no valid CRAM content.
        e2e::write_file(dir / "cram.bin", std::string("CRAM\x03\x00not really", 16));
        // An existing list with no names in it, as opposed to a list that cannot be read: the
        // first leads to the usage text, the second to its own message.
        e2e::write_file(dir / "empty.list", "");

        // make_indexed below writes to names inside front/, so the directory comes first.
        fs::create_directory(dir / "front");
        const std::string front = e2e::data_path("front.vcf");
        // The returned path is kept because the unindexed copy below is made from this file.
        const std::string a = e2e::make_indexed(front, dir, "vcf.gz", "front/a");
        // The same records under a second name. Two inputs give two outputs, a.phased.vcf and
        // b.phased.vcf, so a run can fail on either one of them.
        e2e::make_indexed(front, dir, "vcf.gz", "front/b");
        // A byte copy under a new name, with no index made for it. The data is intact, so a run on
        // it can stop for the missing index alone.
        e2e::write_file(dir / "front/unindexed.vcf.gz", e2e::read_file(a));

        fs::create_directory(dir / "big");
        // The source of the whole and damaged copies in both formats.
        e2e::write_file(dir / "big/big.vcf", support::many_block_vcf());
        for (const char *format : {"vcf.gz", "bcf"}) {
            // The intact file comes first, as the damaged copies are taken from it. It also serves
            // as the sound partner in the runs with two inputs.
            const std::string whole = e2e::make_indexed(dir / "big/big.vcf", dir, format, "big/whole");
            // Three kinds of damage in two formats give six files, such as big/cut.vcf.gz and
            // big/scrambled.bcf. damaged_run builds the same names from the same two parts.
            for (damage how : {damage::cut_in_half, damage::no_eof_block, damage::scrambled_block})
                support::damaged_copy(whole, how,
                                      dir / ("big/" + std::string(damage_name(how)) + "." + format));
            // With no name given, the files are called after the fixture: errors.vcf.gz,
            // errors.bcf and so on, which the runs reach as {in}/errors.{fmt}.
            for (const char *fixture : {"errors", "float_tag"})
                e2e::make_indexed(e2e::data_path(std::string(fixture) + ".vcf"), dir, format);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// The failing runs

struct failing_run {
    // Part of the test's name, with the format's suffix behind it. GoogleTest accepts letters,
    // digits and underscores there and needs each name to be unique. The tables set the fields by
    // designated initializers, which C++ wants in the order of declaration: moving a field here
    // breaks rows that name it.
    std::string name;
    // The plugin's own arguments, without its name. Placeholders are filled in when the test runs,
    // as the directories are not known while the tables are built.
    std::vector<std::string> args;
    // Compared to the byte after the placeholders are filled in, the final newline included. The
    // number of newlines here is also the number of lines compared when last_line_only is set.
    std::string err;              // all of standard error; with last_line_only, as many of its last lines
    // The lines before the compared ones are then left unchecked. Leave it false where the whole
    // output is known, so that an extra message fails the test.
    bool last_line_only = false;  // for stops whose first lines are htslib's own
    // A row that uses {fmt} must list formats here: with none, the placeholder stands for an empty
    // text.
    std::vector<std::string> formats = {};  // runs once per input format; none: once
    // May hold placeholders. Left empty in a run that names its inputs as arguments.
    std::string stdin_file = {};
    // Makes standard input a terminal. Such a run must not wait for typed records: it is expected
    // to print the usage text or an earlier error.
    bool stdin_terminal = false;
    // Where standard output goes. A file under {dir} can be checked for staying empty, and
    // /dev/full makes writes to standard output fail.
    std::string stdout_file = {};
    // Made before the precious files and the links, which may lie inside them.
    std::vector<std::string> make_dirs = {};                      // made before the run
    // A link to /dev/full lets one of several outputs fail while the others can be written. A link
    // to a file in precious checks what happens to the target.
    std::vector<std::pair<std::string, std::string>> links = {};  // (link, target), made before
    // These must still exist after the run: a missing path fails the test just as one with
    // contents does.
    std::vector<std::string> left_empty = {};  // files and directories that must be left empty
    // Suits a stop before the output is opened. For a later stop, precious tells more, since it
    // shows that an earlier file kept its contents.
    std::vector<std::string> absent = {};      // files that must not exist afterwards
    std::vector<std::string> present = {};     // files that must exist afterwards
    // Files made before the run, holding "precious\n", that the run must leave as they were.
    std::vector<std::string> precious = {};
    // Passed to run_named_plugin. The rows of the main plugin leave it out; those of the report
    // set it.
    std::string plugin = "breltaphase";  // or breltaphase-stats, the concordance report
    // What a host whose htslib refuses the record itself prints instead of err (its parser stops
    // before the record reaches the plugin).
    std::string err_stricter_htslib = {};
};

// The test treats a format other than "bcf" as vcf.gz, both for the {O} letter and for the name's
// suffix. A third format would need its own case in both places, or its tests would get clashing
// names.
const std::vector<std::string> both_formats = {"vcf.gz", "bcf"};

// A run on a damaged copy of big/whole.<format>: the only input, or first or second of two
// (position 0, 1, 2). A damaged block is found while records are read; a missing end-of-file
// block (a cut leaves one out too) before the first record, when no output exists yet.
failing_run damaged_run(const std::string &name, const std::string &format, damage how, int position,
                        const char *threads = nullptr) {
    // {in} stays a placeholder while the format is written out, so these rows leave formats empty
    // and run once. The same string goes into the arguments and the message, which keeps the two
    // in step.
    const std::string bad = "{in}/big/" + std::string(damage_name(how)) + "." + format,
                      whole = "{in}/big/whole." + format;
    // With one input -o names a file, with two it names the directory of the outputs. Both lie in
    // {dir}/out, so one check of that directory covers either case.
    failing_run run{.name = name,
                    .args = {"--no-version", "-d", "{data}/front.dups.tsv", "-o",
                             position ? "{dir}/out" : "{dir}/out/x.vcf"}};
    // Options go in before the inputs are appended. A null pointer leaves --threads out, so the
    // run uses the plugin's default.
    if (threads) run.args.insert(run.args.end(), {"--threads", threads});
    // The order of the inputs follows from the position: 0 gives the damaged file alone, 1 the
    // damaged then the whole one, 2 the whole then the damaged one. For "vcf.gz", scrambled, 2 and
    // threads "2" the arguments end in --threads 2 {in}/big/whole.vcf.gz
    // {in}/big/scrambled.vcf.gz.
    if (position == 2) run.args.push_back(whole);
    run.args.push_back(bad);
    if (position == 1) run.args.push_back(whole);
    // htslib may print lines of its own about the damage first, so just the plugin's closing line
    // is compared.
    run.last_line_only = true;
    // The directory must exist, or the run would stop because of the output instead of the damaged
    // input.
    run.make_dirs = {"{dir}/out"};
    // The outputs are in use when a scrambled block turns up, so the check is that files already
    // at their paths keep their contents. With two inputs both outputs are checked, including the
    // one of the sound input: whole.phased.vcf and scrambled.phased.vcf.
    if (how == damage::scrambled_block) {
        run.err = "Error: failed to read " + bad + ": truncated or corrupt compressed data\n";
        if (position)
            run.precious = {"{dir}/out/whole.phased.vcf",
                            "{dir}/out/" + std::string(damage_name(how)) + ".phased.vcf"};
        else
            run.precious = {"{dir}/out/x.vcf"};
    } else {
        // A file cut in half has lost its last block, so it gets the same message as one that
        // lacks nothing but the end marker.
        run.err = "Error: failed to read " + bad + ": no BGZF EOF marker; file may be truncated\n";
        // No precious file is placed here, as the directory itself has to be empty after the run.
        run.left_empty = {"{dir}/out"};
    }
    return run;
}

// A tag of another type than the integer ones stops the run at its first record.
const std::string float_tag_stop =
    "Unexpected type 5\n"
    "Error: the FORMAT tag AS at chr1:100 of {in}/float_tag.{fmt} is of type Float: it needs to be an "
    "integer "
    "tag\n";

// One run of each kind of stop.
std::vector<failing_run> failing_runs() {
    // The start of htslib's own message, which goes on with the quoted file name and the system's
    // reason. Rows that begin with it compare the whole of standard error, htslib's lines followed
    // by the plugin's.
    const std::string open_failed = "[E::hts_open_format] Failed to open file ";
    // front.vcf is plain text: accepted as a single input, refused among several. It is also
    // short, so on /dev/full the failure shows at the close ("Close failed"). The rows that want
    // the failure during the records use the 6000 sites of a.vcf.gz, which overflow the buffers
    // earlier. Swapping the inputs of these rows would change the expected message.
    const std::string front = "{data}/front.vcf", front_dups = "{data}/front.dups.tsv";
    // In these rows absent and left_empty show that a run created nothing at a path, while
    // precious shows that a file it would have replaced is unchanged. Rows that start from an
    // error in the arguments or inputs use the former; those that stop among the records mainly
    // use the latter. Where one fault causes several messages, err holds them in the order
    // printed, such as the parser's line and then the load message.
    std::vector<failing_run> runs = {
        // Duplicates and flipped-regions files.
        {.name = "DuplicatesFileMissing",
         .args = {"--no-version", "-d", "{data}/no_such.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "{in}/errors.{fmt}"},
         .err = open_failed + "\"{data}/no_such.dups.tsv\" : No such file or directory\n"
                              "Could not open {data}/no_such.dups.tsv: No such file or directory\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},
        {.name = "DuplicatesFileIsDirectory",
         .args = {"-d", "{dir}", "-o", "{dir}/out.vcf", "{in}/a.vcf.gz"},
         .err = "Could not open {dir}: Is a directory\n",
         .last_line_only = true},
        // Found by fuzzing: the library will not open it.
        {.name = "DuplicatesFileOfUnknownBinaryKind",
         .args = {"-d", "{in}/binary.dups.tsv", "-o", "{dir}/out.vcf", "{in}/a.vcf.gz"},
         .err = "Could not open {in}/binary.dups.tsv: not a text file (htslib reads it as unknown data)\n",
         .last_line_only = true},
        {.name = "DuplicatesFileOfAnotherFormat",
         .args = {"-d", "{in}/cram.bin", "-o", "{dir}/out.vcf", "{in}/a.vcf.gz"},
         .err =
             "Could not open {in}/cram.bin: not a text file (htslib reads it as CRAM version 3.0 compressed "
             "sequence data)\n",
         .last_line_only = true},
        {.name = "FlippedRegionsFileOfAnotherFormat",
         .args = {"-d", "{in}/dups_one.tsv", "--flipped-regs", "{in}/cram.bin", "-o", "{dir}/out.vcf",
                  "{in}/a.vcf.gz"},
         .err =
             "Could not open {in}/cram.bin: not a text file (htslib reads it as CRAM version 3.0 compressed "
             "sequence data)\n"
             "Error: failed to read flipped region file: --flipped-regs {in}/cram.bin\n",
         .last_line_only = true},
        {.name = "InputOfAnotherFormat",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf", "{in}/cram.bin"},
         .err = "Error opening {in}/cram.bin: not a VCF or BCF file (htslib reads it as CRAM version 3.0 "
                "compressed "
                "sequence data)\n",
         .last_line_only = true},
        {.name = "DuplicatesUnknownName",
         .args = {"--no-version", "-d", "{data}/bad_dups_unknown.dups.tsv", "-O", "{O}", "-o",
                  "{dir}/out.{fmt}", "{in}/errors.{fmt}"},
         .err = "Cannot find sample NOPE in the headers\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},
        {.name = "FlippedRegionsFileMissing",
         .args = {"-d", front_dups, "--flipped-regs", "{dir}/no-such.txt", "-o", "{dir}/out/x.vcf", front},
         .err = open_failed + "\"{dir}/no-such.txt\" : No such file or directory\n"
                              "Could not open {dir}/no-such.txt: No such file or directory\n"
                              "Error: failed to read flipped region file: --flipped-regs {dir}/no-such.txt\n",
         .make_dirs = {"{dir}/out"},
         .left_empty = {"{dir}/out"}},
        {.name = "FlippedRegionsFileIsDirectory",
         .args = {"-d", "{in}/dups_one.tsv", "--flipped-regs", "{dir}", "-o", "{dir}/out.vcf",
                  "{in}/a.vcf.gz"},
         .err = "Error: failed to read flipped region file: --flipped-regs {dir}\n",
         .last_line_only = true},
        {.name = "FlippedZeroStart_ParserThenLoadMessage",
         .args = {"--no-version", "-d", "{data}/errors.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "--flipped-regs", "{data}/bad_flipped_zero.flipped.txt", "{in}/errors.{fmt}"},
         .err = "Could not parse reg line, expected 1-based coordinate: chr1:0-10\tS1\n"
                "Error: failed to read flipped region file: --flipped-regs "
                "{data}/bad_flipped_zero.flipped.txt\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},
        {.name = "FlippedStartBeyondIndex_ParserThenLoadMessage",
         .args = {"--no-version", "-d", "{data}/errors.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "--flipped-regs", "{data}/bad_flipped_beyond.flipped.txt", "{in}/errors.{fmt}"},
         .err = "Could not parse reg line, coordinate beyond 2147483647: chr1:5000000000-5000000001\tS1\n"
                "Error: failed to read flipped region file: --flipped-regs "
                "{data}/bad_flipped_beyond.flipped.txt\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},
        {.name = "FlippedEndBeyondIndex_ParserThenLoadMessage",
         .args = {"--no-version", "-d", "{data}/errors.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "--flipped-regs", "{data}/bad_flipped_beyond_end.flipped.txt", "{in}/errors.{fmt}"},
         .err = "Could not parse reg line, coordinate beyond 2147483647: chr1:10-3000000000\tS1\n"
                "Error: failed to read flipped region file: --flipped-regs "
                "{data}/bad_flipped_beyond_end.flipped.txt\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},
        {.name = "FlippedBadStart_ParserThenLoadMessage",
         .args = {"--no-version", "-d", "{data}/errors.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "--flipped-regs", "{data}/bad_flipped_start.flipped.txt", "{in}/errors.{fmt}"},
         .err = "Could not parse reg line: chr1:abc\tS1\n"
                "Error: failed to read flipped region file: --flipped-regs "
                "{data}/bad_flipped_start.flipped.txt\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},
        {.name = "FlippedRegionAlone_LoadMessageOnly",
         .args = {"--no-version", "-d", "{data}/errors.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "--flipped-regs", "{data}/bad_flipped_alone.flipped.txt", "{in}/errors.{fmt}"},
         .err = "Error: failed to read flipped region file: --flipped-regs "
                "{data}/bad_flipped_alone.flipped.txt\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},
        {.name = "FlippedBadLineAfterEmptyLine_StillRead",
         .args = {"--no-version", "-d", "{data}/errors.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "--flipped-regs", "{data}/bad_flipped_after_empty.flipped.txt", "{in}/errors.{fmt}"},
         .err = "Could not parse reg line, expected 1-based coordinate: chr1:200-0\tS2\n"
                "Error: failed to read flipped region file: --flipped-regs "
                "{data}/bad_flipped_after_empty.flipped.txt\n",
         .formats = both_formats,
         .absent = {"{dir}/out.{fmt}"}},

        // Records the plugin cannot handle: the output is already open.
        {.name = "FloatTag_StopsWithType",
         .args = {"--no-version", "-d", "{data}/float_tag.dups.tsv", "-O", "{O}", "-o", "{dir}/out.{fmt}",
                  "{in}/float_tag.{fmt}"},
         .err = float_tag_stop,
         .formats = both_formats,
         .precious = {"{dir}/out.{fmt}"}},
        {.name = "FloatTagIndexed_LeavesOutputAndIndex",
         .args = {"--no-version", "-d", "{data}/float_tag.dups.tsv", "-Oz", "-W", "-o", "{dir}/out.vcf.gz",
                  "{in}/float_tag.{fmt}"},
         .err = float_tag_stop,
         .formats = both_formats,
         .precious = {"{dir}/out.vcf.gz", "{dir}/out.vcf.gz.csi"}},
        // Records htslib parsed with an error: the run stops before anything is written for them.
        {.name = "RecordCutAfterPos",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf", "{in}/cut_after_pos.vcf"},
         .err = "Error: failed to read {in}/cut_after_pos.vcf: the record at chr1:115 has 0 sample columns "
                "where the header has 2\n",
         .precious = {"{dir}/out.vcf"},
         .err_stricter_htslib = "Error: failed to read {in}/cut_after_pos.vcf: VCF parse error\n"},
        {.name = "RecordPosNoNumber",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf", "{in}/pos_no_number.vcf"},
         .err = "Error: failed to read {in}/pos_no_number.vcf: the record at chr1 has no valid POS, and 0 "
                "sample "
                "columns where the header has 2\n",
         .last_line_only = true,
         .precious = {"{dir}/out.vcf"},
         .err_stricter_htslib = "Error: failed to read {in}/pos_no_number.vcf: VCF parse error\n"},
        // htslib reads a BCF record's sample count as it stands: it is checked against the header's.
        {.name = "BcfRecordOfAnotherSampleCount",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf", "{in}/sample_count.bcf"},
         .err =
             "Error: failed to read {in}/sample_count.bcf: the record at chr1:100 has 1 sample columns where "
             "the header has 2\n",
         .precious = {"{dir}/out.vcf"}},
        // Through a symbolic link: the link's target is replaced only by a run that completes.
        {.name = "RecordCutAfterPosThroughLink",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf", "{in}/cut_after_pos.vcf"},
         .err = "Error: failed to read {in}/cut_after_pos.vcf: the record at chr1:115 has 0 sample columns "
                "where the header has 2\n",
         .links = {{"{dir}/out.vcf", "{dir}/target.vcf"}},
         .precious = {"{dir}/target.vcf"},
         .err_stricter_htslib = "Error: failed to read {in}/cut_after_pos.vcf: VCF parse error\n"},
        {.name = "HeaderLineAmongRecords",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf", "{in}/header_among_records.vcf"},
         .err = "Error: failed to read {in}/header_among_records.vcf: the record at "
                "##INFO=<ID=X,Number=1,Type=Integer>:1 has 0 sample columns where the header has 2\n",
         .last_line_only = true,
         .precious = {"{dir}/out.vcf"},
         .err_stricter_htslib = "Error: failed to read {in}/header_among_records.vcf: VCF parse error\n"},
        // Found by fuzzing: htslib writes no BCF record of an unknown contig.
        {.name = "UndeclaredContigToBcf",
         .args = {"-d", "{data}/undeclared_contigs.dups.tsv", "-Ob", "-o", "{dir}/out.bcf",
                  "{data}/undeclared_contigs.vcf"},
         .err = "Unable to write to output VCF file\n",
         .last_line_only = true},

        // The input list: regions, targets and threads are set up before it is looked at.
        {.name = "TerminalStdin_Usage",
         .args = {"-d", front_dups},
         .err = "{usage}",
         .stdin_terminal = true,
         .stdout_file = "{dir}/out.vcf",
         .left_empty = {"{dir}/out.vcf"}},
        {.name = "TerminalStdin_RegionsFirst",
         .args = {"-d", front_dups, "-R", "no-such-regions.txt"},
         .err = open_failed + "\"no-such-regions.txt\" : No such file or directory\n"
                              "[E::bcf_sr_regions_init] Could not open file: no-such-regions.txt\n"
                              "Failed to read the regions: no-such-regions.txt\n",
         .stdin_terminal = true,
         .stdout_file = "{dir}/out.vcf",
         .left_empty = {"{dir}/out.vcf"}},
        {.name = "TerminalStdin_TargetsFirst",
         .args = {"-d", front_dups, "-T", "no-such-targets.txt"},
         .err = open_failed + "\"no-such-targets.txt\" : No such file or directory\n"
                              "[E::bcf_sr_regions_init] Could not open file: no-such-targets.txt\n"
                              "Failed to read the targets: no-such-targets.txt\n",
         .stdin_terminal = true,
         .stdout_file = "{dir}/out.vcf",
         .left_empty = {"{dir}/out.vcf"}},
        {.name = "TerminalStdin_ThreadsFirst",
         .args = {"-d", front_dups, "--threads", "-1"},
         .err = "Failed to create threads\n",
         .stdin_terminal = true,
         .stdout_file = "{dir}/out.vcf",
         .left_empty = {"{dir}/out.vcf"}},
        {.name = "TerminalStdin_EmptyVcfsFile",
         .args = {"-d", front_dups, "--vcfs-file", "/dev/null"},
         .err = "{usage}",
         .stdin_terminal = true,
         .stdout_file = "{dir}/out.vcf",
         .left_empty = {"{dir}/out.vcf"}},
        {.name = "VcfsFileUnreadable",
         .args = {"-d", front_dups, "--vcfs-file", "{dir}/no-such.list", "-o", "{dir}/out.vcf", front},
         .err = "Failed to read from file {dir}/no-such.list\n",
         .absent = {"{dir}/out.vcf"}},
        {.name = "VcfsFileEmpty_PrintsUsage",
         .args = {"-d", front_dups, "--vcfs-file", "{in}/empty.list", "-o", "{dir}/out.vcf", front},
         .err = "{usage}",
         .absent = {"{dir}/out.vcf"}},

        // Inputs that cannot be opened.
        {.name = "InputMissing",
         .args = {"-d", front_dups, "-o", "{dir}/out/x.vcf", "{dir}/no-such.vcf"},
         .err = open_failed + "\"{dir}/no-such.vcf\" : No such file or directory\n"
                              "Error opening {dir}/no-such.vcf: No such file or directory\n",
         .make_dirs = {"{dir}/out"},
         .left_empty = {"{dir}/out"}},
        {.name = "InputIsDirectory",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf", "{dir}"},
         .err = "Error opening {dir}: Is a directory\n",
         .last_line_only = true},
        {.name = "SecondInputWithoutIndex",
         .args = {"-d", front_dups, "-o", "{dir}/out", "{in}/front/a.vcf.gz", "{in}/front/unindexed.vcf.gz"},
         .err = "[E::idx_find_and_load] Could not retrieve index file for '{in}/front/unindexed.vcf.gz'\n"
                "Error opening {in}/front/unindexed.vcf.gz: could not load index\n",
         .make_dirs = {"{dir}/out"},
         .left_empty = {"{dir}/out"}},
        {.name = "PlainVcfAmongSeveral",
         .args = {"-d", front_dups, "-o", "{dir}/out", "{in}/front/a.vcf.gz", front},
         .err = "Error opening " + front + ": not compressed with bgzip\n",
         .make_dirs = {"{dir}/out"},
         .left_empty = {"{dir}/out"}},
        {.name = "RegionsNeedIndex",
         .args = {"-d", front_dups, "-r", "chr1", "-o", "{dir}/out/x.vcf", "{in}/front/unindexed.vcf.gz"},
         .err = "[E::idx_find_and_load] Could not retrieve index file for '{in}/front/unindexed.vcf.gz'\n"
                "Error opening {in}/front/unindexed.vcf.gz: could not load index\n",
         .make_dirs = {"{dir}/out"},
         .left_empty = {"{dir}/out"}},

        // Damaged inputs.
        damaged_run("VcfGzCut", "vcf.gz", damage::cut_in_half, 0),
        damaged_run("VcfGzCutFirstOfTwo", "vcf.gz", damage::cut_in_half, 1),
        damaged_run("VcfGzCutSecondOfTwo", "vcf.gz", damage::cut_in_half, 2),
        damaged_run("VcfGzNoEof", "vcf.gz", damage::no_eof_block, 0),
        damaged_run("VcfGzNoEofFirstOfTwo", "vcf.gz", damage::no_eof_block, 1),
        damaged_run("VcfGzNoEofSecondOfTwo", "vcf.gz", damage::no_eof_block, 2, "2"),
        damaged_run("VcfGzCorrupt", "vcf.gz", damage::scrambled_block, 0),
        damaged_run("VcfGzCorruptFirstOfTwo", "vcf.gz", damage::scrambled_block, 1),
        damaged_run("VcfGzCorruptSecondOfTwo", "vcf.gz", damage::scrambled_block, 2, "2"),
        damaged_run("VcfGzCorruptThreads", "vcf.gz", damage::scrambled_block, 0, "2"),
        damaged_run("BcfCut", "bcf", damage::cut_in_half, 0),
        damaged_run("BcfCutFirstOfTwo", "bcf", damage::cut_in_half, 1),
        damaged_run("BcfCutSecondOfTwo", "bcf", damage::cut_in_half, 2),
        damaged_run("BcfNoEof", "bcf", damage::no_eof_block, 0),
        damaged_run("BcfNoEofFirstOfTwo", "bcf", damage::no_eof_block, 1, "2"),
        damaged_run("BcfCorrupt", "bcf", damage::scrambled_block, 0),
        damaged_run("BcfCorruptFirstOfTwo", "bcf", damage::scrambled_block, 1, "2"),
        damaged_run("BcfCorruptSecondOfTwo", "bcf", damage::scrambled_block, 2),
        {.name = "StandardInputCut",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf"},
         .err = "Error: failed to read -: no BGZF EOF marker; file may be truncated\n",
         .last_line_only = true,
         .stdin_file = "{in}/a.cut.vcf.gz",
         .precious = {"{dir}/out.vcf"}},
        {.name = "StandardInputWithoutEofBlock",
         .args = {"--no-version", "-d", front_dups, "-o", "{dir}/out.vcf"},
         .err = "Error: failed to read -: no BGZF EOF marker; file may be truncated\n",
         .last_line_only = true,
         .stdin_file = "{in}/big/noeof.bcf",
         .absent = {"{dir}/out.vcf"}},
        {.name = "StandardInputPlainVcfCutMidLine",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{dir}/out.vcf"},
         .err = "Error: failed to read -: VCF parse error\n",
         .last_line_only = true,
         .stdin_file = "{in}/a.cut.vcf",
         .precious = {"{dir}/out.vcf"}},

        // Outputs that cannot be opened, written or finished.
        {.name = "LevelOnUncompressedBcfStdout",
         .args = {"-d", front_dups, "-O", "u1", front},
         .err = "Error: compression level (1) cannot be set on uncompressed streams (-)\n",
         .make_dirs = {"{dir}/out"},
         .left_empty = {"{dir}/out"}},
        {.name = "LevelOnUncompressedBcfFile",
         .args = {"-d", front_dups, "-O", "u1", "-o", "{dir}/out/x", front},
         .err = "Error: compression level (1) cannot be set on uncompressed streams ({dir}/out/x)\n",
         .make_dirs = {"{dir}/out"},
         .left_empty = {"{dir}/out"}},
        {.name = "OutputCannotBeOpened",
         .args = {"-d", front_dups, "-o", "{dir}/no-such-dir/out.vcf", front},
         .err = open_failed +
                "\"{dir}/no-such-dir/out.vcf\" : No such file or directory\n"
                "[run] Error: cannot write to \"{dir}/no-such-dir/out.vcf\": No such file or directory\n"},
        {.name = "OutputDirectoryMissing",
         .args = {"-d", "{in}/dups_two.tsv", "-o", "{dir}/none", "{in}/a.vcf.gz", "{in}/b.vcf.gz"},
         .err =
             open_failed +
             "\"{dir}/none/a.phased.vcf\" : No such file or directory\n"
             "[run] Error: cannot write to \"{dir}/none/a.phased.vcf\": No such file or directory\n"
             "With several inputs -o names the directory of the outputs, and {dir}/none is no directory\n"},
        {.name = "OutputDirectoryIsDevice",
         .args = {"-d", "{in}/dups_two.tsv", "-o", "/dev/full", "{in}/a.vcf.gz", "{in}/b.vcf.gz"},
         .err = open_failed +
                "\"/dev/full/a.phased.vcf\" : Not a directory\n"
                "[run] Error: cannot write to \"/dev/full/a.phased.vcf\": Not a directory\n"
                "With several inputs -o names the directory of the outputs, and /dev/full is no directory\n"},
        // Every file the run reads, an input's index found beside it included, is refused as an output.
        {.name = "OutputOverInputIndex",
         .args = {"-d", "{in}/dups_one.tsv", "-r", "chr1", "-o", "{in}/a.bcf.csi", "{in}/a.bcf"},
         .err = "Error: the output {in}/a.bcf.csi would overwrite {in}/a.bcf.csi, which this run reads\n"},
        {.name = "OutputOverInputTbiIndex",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{in}/a.vcf.gz.tbi", "{in}/a.vcf.gz"},
         .err =
             "Error: the output {in}/a.vcf.gz.tbi would overwrite {in}/a.vcf.gz.tbi, which this run reads\n"},
        {.name = "OutputOverInputIndexWithoutExtension",
         .args = {"-d", "{in}/dups_one.tsv", "-r", "chr1", "-o", "{in}/stem.csi", "{in}/stem.bcf"},
         .err = "Error: the output {in}/stem.csi would overwrite {in}/stem.csi, which this run reads\n"},
        {.name = "OutputIndexOverInputIndex",
         .args = {"-d", "{in}/dups_one.tsv", "-Oz", "-W", "-o", "{dir}/x.vcf.gz##idx##{in}/a.vcf.gz.csi",
                  "{in}/a.vcf.gz"},
         .err =
             "Error: the output {in}/a.vcf.gz.csi would overwrite {in}/a.vcf.gz.csi, which this run reads\n",
         .absent = {"{dir}/x.vcf.gz"}},
        {.name = "IndexForStandardOutput",
         .args = {"-d", front_dups, "-W", front},
         .err = "Error: failed to initialise index for -\n"},
        {.name = "IndexForStandardOutputNamedDash",
         .args = {"-d", front_dups, "-Wtbi", "-o", "-", front},
         .err = "Error: failed to initialise index for -\n"},
        {.name = "IndexForCompressedStandardOutputNamedDash",
         .args = {"-d", front_dups, "-Oz", "-W", "-o", "-", front},
         .err = "Error: failed to initialise index for -\n",
         .stdout_file = "{dir}/out.vcf.gz"},
        // An uncompressed VCF cannot be indexed: refused before any record is written.
        {.name = "IndexForUncompressedVcf",
         .args = {"-d", front_dups, "-Ov", "-W", "-o", "{dir}/out.vcf", front},
         .err = "Error: failed to initialise index for {dir}/out.vcf\n",
         .absent = {"{dir}/out.vcf.csi"}},
        {.name = "IndexForUncompressedVcfOfSeveralInputs",
         .args = {"-d", "{in}/dups_two.tsv", "-Ov", "-W", "-o", "{dir}", "{in}/a.vcf.gz", "{in}/b.vcf.gz"},
         .err = "Error: failed to initialise index for {dir}/a.phased.vcf\n",
         .absent = {"{dir}/a.phased.vcf.csi", "{dir}/b.phased.vcf"}},
        {.name = "IndexPathIsDirectory",
         .args = {"-d", "{in}/dups_one.tsv", "-Oz", "-W", "-o", "{dir}/out.vcf.gz", "{in}/a.vcf.gz"},
         .err = "Error: cannot write to index {dir}/out.vcf.gz.csi\n",
         .last_line_only = true,
         .make_dirs = {"{dir}/out.vcf.gz.csi"},
         .precious = {"{dir}/out.vcf.gz"}},
        {.name = "IndexInMissingDirectory",
         .args = {"-d", front_dups, "-W", "-o", "{dir}/out.vcf.gz##idx##{dir}/no-such-dir/x.csi", front},
         .err = "Error: cannot write to {dir}/no-such-dir/x.csi: No such file or directory\n"
                "Error: cannot write to index {dir}/no-such-dir/x.csi\n"},
        {.name = "FullDiskDuringRecords",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "/dev/full", "{in}/a.vcf.gz"},
         .err = "Error: cannot write to /dev/full: No space left on device\nUnable to write to output VCF "
                "file\n",
         .last_line_only = true},
        {.name = "FullDiskCompressedDuringRecords",
         .args = {"-d", "{in}/dups_one.tsv", "-Oz", "-o", "/dev/full", "{in}/a.vcf.gz"},
         .err = "Error: cannot write to /dev/full: No space left on device\nUnable to write to output VCF "
                "file\n",
         .last_line_only = true},

        // Every write, flush or close that fails names the file and the system's reason; the
        // final close's message then names the --output value.
        {.name = "CloseFails_NamesOutputValue",
         .args = {"-d", front_dups, "-o", "/dev/full", front},
         .err = "Error: cannot write to /dev/full: No space left on device\nClose failed /dev/full\n"},
        {.name = "FullDiskAtClose",
         .args = {"-d", "{in}/dups_one.tsv", "-Ob", "-o", "/dev/full", "{in}/tiny.vcf"},
         .err = "Close failed /dev/full\n",
         .last_line_only = true},
        {.name = "IndexSaveAndCloseFail_NamesOutputValue",
         .args = {"-d", front_dups, "-Oz", "-W", "-o", "/dev/full##idx##{dir}/no-such-dir/x.csi", front},
         .err = "Close failed /dev/full##idx##{dir}/no-such-dir/x.csi\n",
         .last_line_only = true},
        {.name = "CloseFailsStandardOutput_NamesStdout",
         .args = {"-d", front_dups, front},
         .err = "Error: cannot write to stdout: No space left on device\nClose failed stdout\n",
         .stdout_file = "/dev/full"},
        {.name = "CloseFailsStandardOutputNamedDash_NamesStdout",
         .args = {"-d", front_dups, "-o", "-", front},
         .err = "Error: cannot write to stdout: No space left on device\nClose failed stdout\n",
         .stdout_file = "/dev/full"},
        {.name = "CloseFailsSeveralInputsNoOutput_NamesCurrentDirectory",
         .args = {"-d", front_dups, "{in}/front/a.vcf.gz", "{in}/front/b.vcf.gz"},
         .err = "Error: cannot write to ./a.phased.vcf: No space left on device\nClose failed .\n",
         .links = {{"{dir}/a.phased.vcf", "/dev/full"}}},
        {.name = "CloseFailsSeveralInputs_NamesOutputDirectory",
         .args = {"-d", front_dups, "-o", "{dir}/out", "{in}/front/a.vcf.gz", "{in}/front/b.vcf.gz"},
         .err = "Error: cannot write to {dir}/out/b.phased.vcf: No space left on device\n"
                "Close failed {dir}/out\n",
         .make_dirs = {"{dir}/out"},
         .links = {{"{dir}/out/b.phased.vcf", "/dev/full"}}},
    };
    // The rows still hold their placeholders here. They are filled in per test, as each test has
    // its own scratch directory.
    return runs;
}

// The concordance report's stops: on bad input the main plugin's messages (the same rows
// above), then its own options and outputs. {stats_usage} is its usage text.
std::vector<failing_run> stats_failing_runs() {
    // The same htslib prefix as in the main plugin's table, since both plugins open their files
    // through that library.
    const std::string open_failed = "[E::hts_open_format] Failed to open file ";
    // A row here without .plugin = stats would run breltaphase instead, as that is the field's
    // default.
    const std::string front = "{data}/front.vcf", front_dups = "{data}/front.dups.tsv",
                      stats = "breltaphase-stats";
    // The names start with Stats_ because both tables end up in one suite, where a second
    // InputMissing would be a duplicate. The help run, -h, is a row too: it prints its usage text
    // on standard error and ends with status 255 like the errors.
    return {
        {.name = "Stats_InputMissing",
         .args = {"-d", front_dups, "{dir}/no-such.vcf"},
         .err = open_failed + "\"{dir}/no-such.vcf\" : No such file or directory\n"
                              "Error opening {dir}/no-such.vcf: No such file or directory\n",
         .plugin = stats},
        {.name = "Stats_SecondInputWithoutIndex",
         .args = {"-d", front_dups, "{in}/front/a.vcf.gz", "{in}/front/unindexed.vcf.gz"},
         .err = "[E::idx_find_and_load] Could not retrieve index file for '{in}/front/unindexed.vcf.gz'\n"
                "Error opening {in}/front/unindexed.vcf.gz: could not load index\n",
         .plugin = stats},
        {.name = "Stats_DuplicatesFileMissing",
         .args = {"-d", "{data}/no_such.dups.tsv", "{in}/errors.{fmt}"},
         .err = open_failed + "\"{data}/no_such.dups.tsv\" : No such file or directory\n"
                              "Could not open {data}/no_such.dups.tsv: No such file or directory\n",
         .formats = both_formats,
         .plugin = stats},
        {.name = "Stats_DuplicatesUnknownName",
         .args = {"-d", "{data}/bad_dups_unknown.dups.tsv", "{in}/errors.{fmt}"},
         .err = "Cannot find sample NOPE in the headers\n",
         .formats = both_formats,
         .plugin = stats},
        {.name = "Stats_FlippedRegionsFileMissing",
         .args = {"-d", front_dups, "--flipped-regs", "{dir}/no-such.txt", front},
         .err = open_failed + "\"{dir}/no-such.txt\" : No such file or directory\n"
                              "Could not open {dir}/no-such.txt: No such file or directory\n"
                              "Error: failed to read flipped region file: --flipped-regs {dir}/no-such.txt\n",
         .plugin = stats},
        {.name = "Stats_FlippedZeroStart_ParserThenLoadMessage",
         .args = {"-d", "{data}/errors.dups.tsv", "--flipped-regs", "{data}/bad_flipped_zero.flipped.txt",
                  "{in}/errors.{fmt}"},
         .err = "Could not parse reg line, expected 1-based coordinate: chr1:0-10\tS1\n"
                "Error: failed to read flipped region file: --flipped-regs "
                "{data}/bad_flipped_zero.flipped.txt\n",
         .formats = both_formats,
         .plugin = stats},
        {.name = "Stats_FloatTag",
         .args = {"-d", "{data}/float_tag.dups.tsv", "{in}/float_tag.{fmt}"},
         .err = float_tag_stop,
         .formats = both_formats,
         .plugin = stats},
        // Read or not, a field of another type stops the run: here in an input without members.
        {.name = "Stats_FloatTagOfNoMember",
         .args = {"-d", "{in}/dups_b.tsv", "{in}/b.vcf.gz", "{in}/float_tag.{fmt}"},
         .err = float_tag_stop,
         .formats = both_formats,
         .plugin = stats},
        {.name = "Stats_RecordCutAfterPos",
         .args = {"-d", "{in}/dups_one.tsv", "{in}/cut_after_pos.vcf"},
         .err = "Error: failed to read {in}/cut_after_pos.vcf: the record at chr1:115 has 0 sample columns "
                "where the header has 2\n",
         .plugin = stats,
         .err_stricter_htslib = "Error: failed to read {in}/cut_after_pos.vcf: VCF parse error\n"},
        {.name = "Stats_BcfRecordOfAnotherSampleCount",
         .args = {"-d", "{in}/dups_one.tsv", "{in}/sample_count.bcf"},
         .err =
             "Error: failed to read {in}/sample_count.bcf: the record at chr1:100 has 1 sample columns where "
             "the header has 2\n",
         .plugin = stats},
        {.name = "Stats_HeaderLineAmongRecords",
         .args = {"-d", "{in}/dups_one.tsv", "{in}/header_among_records.vcf"},
         .err = "Error: failed to read {in}/header_among_records.vcf: the record at "
                "##INFO=<ID=X,Number=1,Type=Integer>:1 has 0 sample columns where the header has 2\n",
         .last_line_only = true,
         .plugin = stats,
         .err_stricter_htslib = "Error: failed to read {in}/header_among_records.vcf: VCF parse error\n"},
        {.name = "Stats_InputOfAnotherFormat",
         .args = {"-d", "{in}/dups_one.tsv", "{in}/cram.bin"},
         .err = "Error opening {in}/cram.bin: not a VCF or BCF file (htslib reads it as CRAM version 3.0 "
                "compressed sequence data)\n",
         .last_line_only = true,
         .plugin = stats},
        {.name = "Stats_ThreadsNotANumber",
         .args = {"-d", front_dups, "--threads", "4x", front},
         .err = "Could not parse argument: --threads 4x\n--threads takes a whole number up to 2147483647 (0: "
                "none)\n",
         .plugin = stats},
        {.name = "Stats_RegionsOverlapBad",
         .args = {"-d", front_dups, "--regions-overlap", "3", front},
         .err = "Could not parse: --regions-overlap 3\n",
         .plugin = stats},
        {.name = "Stats_RegionsUnreadable",
         .args = {"-d", front_dups, "-R", "no-such-regions.txt", front},
         .err = open_failed + "\"no-such-regions.txt\" : No such file or directory\n"
                              "[E::bcf_sr_regions_init] Could not open file: no-such-regions.txt\n"
                              "Failed to read the regions: no-such-regions.txt\n",
         .plugin = stats},
        {.name = "Stats_DamagedBlock",
         .args = {"-d", front_dups, "{in}/big/scrambled.{fmt}"},
         .err = "Error: failed to read {in}/big/scrambled.{fmt}: truncated or corrupt compressed data\n",
         .last_line_only = true,
         .formats = both_formats,
         .plugin = stats},
        {.name = "Stats_NoEofBlock",
         .args = {"-d", front_dups, "{in}/big/noeof.{fmt}"},
         .err = "Error: failed to read {in}/big/noeof.{fmt}: no BGZF EOF marker; file may be truncated\n",
         .last_line_only = true,
         .formats = both_formats,
         .plugin = stats},
        // Its own options and outputs.
        {.name = "Stats_Usage", .args = {"-h"}, .err = "{stats_usage}", .plugin = stats},
        {.name = "Stats_UnknownOption",
         .args = {"--suffix", "x", "-d", front_dups, front},
         .err = "breltaphase-stats: unrecognized option '--suffix'\n{stats_usage}",
         .plugin = stats},
        {.name = "Stats_NoDuplicatesFile",
         .args = {front},
         .err = "Tab delimited file with duplicate sample IDs needs to be specified with --duplicates\n"
                "{stats_usage}",
         .plugin = stats},
        {.name = "Stats_SwitchRateZero",
         .args = {"-d", front_dups, "--switch-rate", "0", front},
         .err = "Could not parse argument: --switch-rate 0\n--switch-rate takes a number above 0 and below "
                "0.5\n",
         .plugin = stats},
        {.name = "Stats_SwitchRateHalf",
         .args = {"-d", front_dups, "--switch-rate", "0.5", front},
         .err = "Could not parse argument: --switch-rate 0.5\n--switch-rate takes a number above 0 and below "
                "0.5\n",
         .plugin = stats},
        {.name = "Stats_SwitchRateNotANumber",
         .args = {"-d", front_dups, "--switch-rate", "1e-6x", front},
         .err = "Could not parse argument: --switch-rate 1e-6x\n--switch-rate takes a number above 0 and "
                "below 0.5\n",
         .plugin = stats},
        {.name = "Stats_MinRunGone",
         .args = {"-d", front_dups, "--min-run", "5", front},
         .err = "breltaphase-stats: unrecognized option '--min-run'\n{stats_usage}",
         .plugin = stats},
        {.name = "Stats_WindowNotANumber",
         .args = {"-d", front_dups, "--window", "5x", front},
         .err = "Could not parse argument: --window 5x\n--window takes a whole number from 0 (none) to "
                "1000000000\n",
         .plugin = stats},
        {.name = "Stats_ReportCannotBeOpened",
         .args = {"-d", front_dups, "-o", "{dir}/missing/report.tsv", front},
         .err = "[run] Error: cannot write to \"{dir}/missing/report.tsv\": No such file or directory\n",
         .plugin = stats},
        {.name = "Stats_FlippedOutIsDirectory",
         .args = {"-d", front_dups, "--flipped-out", "{dir}", front},
         .err = "[run] Error: cannot write to \"{dir}\": Is a directory\n",
         .plugin = stats},
        {.name = "Stats_ReportOnFullDisk",
         .args = {"-d", front_dups, "-o", "/dev/full", front},
         .err = "Error: cannot write to /dev/full: No space left on device\n",
         .plugin = stats},
        {.name = "Stats_ReportOverInput",
         .args = {"-d", "{in}/dups_one.tsv", "-o", "{in}/tiny.vcf", "{in}/tiny.vcf"},
         .err = "Error: the output {in}/tiny.vcf would overwrite {in}/tiny.vcf, which this run reads\n",
         .plugin = stats},
        {.name = "Stats_FlippedOutOverDuplicatesFile",
         .args = {"-d", "{in}/dups_one.tsv", "--flipped-out", "{in}/dups_one.tsv", "{in}/tiny.vcf"},
         .err =
             "Error: the output {in}/dups_one.tsv would overwrite {in}/dups_one.tsv, which this run reads\n",
         .plugin = stats},
        {.name = "Stats_ReportOverInputIndex",
         .args = {"-d", "{in}/dups_one.tsv", "-r", "chr1", "-o", "{in}/a.bcf.csi", "{in}/a.bcf"},
         .err = "Error: the output {in}/a.bcf.csi would overwrite {in}/a.bcf.csi, which this run reads\n",
         .plugin = stats},
        {.name = "Stats_FlippedOutOverSecondInputIndex",
         .args = {"-d", "{in}/dups_two.tsv", "--flipped-out", "{in}/b.vcf.gz.csi", "{in}/a.vcf.gz",
                  "{in}/b.vcf.gz"},
         .err =
             "Error: the output {in}/b.vcf.gz.csi would overwrite {in}/b.vcf.gz.csi, which this run reads\n",
         .plugin = stats},
        {.name = "Stats_ReportAndFlippedOutOneFile",
         .args = {"-d", front_dups, "-o", "{dir}/out.txt", "--flipped-out", "{dir}/out.txt", front},
         .err = "Error: the report and the flipped regions would both be written to {dir}/out.txt\n",
         .plugin = stats},
    };
}

// Every run, once per format it names.
std::vector<std::tuple<failing_run, std::string>> failing_run_params() {
    // Each pair is one test: a run and the format to run it with.
    std::vector<std::tuple<failing_run, std::string>> params;
    std::vector<failing_run> runs = failing_runs();
    // The main plugin's rows stay first. The returned vector lives until the loop ends, so its
    // rows can be moved from instead of copied.
    for (failing_run &run : stats_failing_runs()) runs.push_back(std::move(run));
    // A row with both formats becomes two tests: DuplicatesFileMissing is added with "vcf.gz" and
    // again with "bcf". The row is copied into each pair, since it may be needed more than once.
    for (const failing_run &run : runs) {
        // A row without formats still has to run once; the empty format stands for that and adds
        // no suffix to the name.
        if (run.formats.empty()) params.emplace_back(run, "");
        for (const std::string &f : run.formats) params.emplace_back(run, f);
    }
    return params;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// failing_run. Without it a failure would show the raw bytes of the object instead of the run's
// name.
void PrintTo(const failing_run &run, std::ostream *os) { *os << run.name; }

// The end of text of as many lines as expected holds.
std::string last_lines(const std::string &text, const std::string &expected) {
    // For text "a\nb\nc\n" and two expected lines, start goes from 6 to 5, then to the newline at
    // 3, then to the one at 1. The result from offset 2 is "b\nc\n". The expected text has to end
    // in a newline, as its lines are counted by their newlines.
    size_t start = text.size();
    // Without this step the search would find the final newline first and return one line too few.
    if (start && text.back() == '\n') start--;  // the last line's own newline
    // A newline at offset 0 ends the search: start - 1 would wrap round there, and rfind would
    // look through the whole text again.
    for (auto n = std::count(expected.begin(), expected.end(), '\n'); n && start != std::string::npos; n--)
        start = start ? text.rfind('\n', start - 1) : std::string::npos;
    // If text has fewer lines than expected, it is returned whole. The comparison then fails and
    // shows what was really printed.
    return start == std::string::npos ? text : text.substr(start + 1);
}

// The runs share one set of inputs, so a run that wrote to {in} could break those after it. The
// overwrite rows aim at files there, such as a.bcf.csi, and count on the plugin refusing before it
// opens them.
class FailingRun : public testing::TestWithParam<std::tuple<failing_run, std::string>> {
   protected:
    // Called once before the first test of the suite. A filter that selects no test of it also
    // skips making the files.
    static void SetUpTestSuite() { inputs_ = std::make_unique<inputs>(); }
    // Releases the inputs when the suite has finished, rather than at the end of the program.
    static void TearDownTestSuite() { inputs_.reset(); }
    // Static because GoogleTest makes a new fixture object for each test: an ordinary member would
    // build the files anew each time.
    static std::unique_ptr<inputs> inputs_;
};
// Null until SetUpTestSuite has run, so code that builds the test parameters must not use it.
std::unique_ptr<inputs> FailingRun::inputs_;

// Sets the scene in the scratch directory, runs the plugin once, then checks status, message and
// files in turn. Except for the check that a path exists, the checks go on after a failure, so one
// test reports what went wrong in each respect.
TEST_P(FailingRun, Stops_Exit255WithMessage) {
    const failing_run &run = std::get<0>(GetParam());
    const std::string &format = std::get<1>(GetParam());  // a plain name: lambdas below capture it
    // A new directory for each test, so files of one run cannot satisfy or spoil the checks of
    // another.
    e2e::temp_dir dir;
    std::string data = e2e::data_path("");
    // Drops the separator that ends the path, as the tables write {data}/name. A double slash
    // would show up in the messages, which are compared exactly.
    data.pop_back();
    // Used for arguments, paths and messages alike, so a path in a message is spelled just as it
    // was passed to the plugin. With the format "bcf", "-O {O} -o {dir}/out.{fmt}" asks for -O b
    // and out.bcf; otherwise {O} is z.
    const auto fill = [&](const std::string &text) {
        return support::expand(text, {{"{dir}", dir.path()},
                                      {"{in}", inputs_->dir.path()},
                                      {"{data}", data},
                                      {"{fmt}", format},
                                      {"{O}", format == "bcf" ? "b" : "z"},
                                      {"{usage}", e2e::read_file(e2e::data_path("usage.txt"))},
                                      {"{stats_usage}", e2e::read_file(e2e::data_path("stats_usage.txt"))}});
    };
    // Comes before the next two steps, which put files and links into these directories. Missing
    // parents are made too.
    for (const std::string &d : run.make_dirs) fs::create_directories(fill(d));
    // The test compares with this same text after the run. The file also has to exist beforehand,
    // since the point is that a stopped run does not replace it.
    for (const std::string &p : run.precious) e2e::write_file(fill(p), "precious\n");
    // The pair holds the link first, while create_symlink takes the target first. The target need
    // not be a regular file: some rows link to /dev/full.
    for (const auto &[link, target] : run.links) fs::create_symlink(fill(target), fill(link));
    std::vector<std::string> args;
    for (const std::string &a : run.args) args.push_back(fill(a));

    // The run works in its scratch directory, so relative names resolve there. no-such-regions.txt
    // is surely missing, and a run with several inputs and no -o meets the link placed at
    // {dir}/a.phased.vcf.
    e2e::result r = e2e::run_named_plugin(run.plugin, args,
                                          {.cwd = dir.path(),
                                           .stdin_file = fill(run.stdin_file),
                                           .stdin_terminal = run.stdin_terminal,
                                           .stdout_file = fill(run.stdout_file)});
    // Standard error is printed with a wrong status, as it usually tells why the plugin ended
    // otherwise.
    EXPECT_EQ(r.status, 255) << r.err;
    // The alternative is chosen when a row has one and the last line printed is not err. That does
    // not let other failures pass: the output must then match the alternative message. The test of
    // the last line suits the rows that have an alternative, as their err is a single line.
    const std::string &expected =
        run.err_stricter_htslib.empty() || support::last_line(r.err) == fill(run.err)
            ? run.err
            : run.err_stricter_htslib;
    // Both sides are filled in first, so that the number of lines is counted on the real message:
    // a placeholder such as {usage} stands for many lines.
    if (run.last_line_only)
        EXPECT_EQ(last_lines(r.err, fill(expected)), fill(expected)) << r.err;
    else
        EXPECT_EQ(r.err, fill(expected));
    // is_empty takes a directory without entries as well as a file of size zero, so one list
    // serves for both.
    for (const std::string &p : run.left_empty) {
        const std::string path = fill(p);
        // is_empty throws on a missing path, so the test ends here with a clear message instead.
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_TRUE(fs::is_empty(path)) << path << " is not empty";
    }
    // exists follows links, so this asks about the file at the end of a path.
    for (const std::string &p : run.absent) EXPECT_FALSE(fs::exists(fill(p))) << fill(p);
    for (const std::string &p : run.present) EXPECT_TRUE(fs::exists(fill(p))) << fill(p);
    // Reading the file also catches a run that removed it or cut it to nothing, not just one that
    // wrote records to it.
    for (const std::string &p : run.precious) EXPECT_EQ(e2e::read_file(fill(p)), "precious\n") << fill(p);
    // The lists above look at named paths. This search goes through the whole scratch directory,
    // subdirectories included, for files with .tmp- in their names that a stopped run would leave
    // beside its outputs.
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos)
            << e.path() << " left behind";
}

INSTANTIATE_TEST_SUITE_P(Runs, FailingRun, testing::ValuesIn(failing_run_params()),
                         [](const testing::TestParamInfo<FailingRun::ParamType> &info) {
                             // "vcf.gz" has a dot, which GoogleTest does not allow in a name, so
                             // the suffix is written without it. DuplicatesFileMissing becomes
                             // DuplicatesFileMissing_vcfgz and DuplicatesFileMissing_bcf; without
                             // suffixes the two would clash.
                             const std::string &f = std::get<1>(info.param);
                             return std::get<0>(info.param).name + (f.empty()    ? ""
                                                                    : f == "bcf" ? "_bcf"
                                                                                 : "_vcfgz");
                         });

// ---------------------------------------------------------------------------------------------
// The same kinds of runs on intact files complete: the checks above do not fire on a sound
// input.

struct plugin_run {
    // The cases fill this struct by position, in the order arguments, options, output. A new field
    // belongs at the end, or those lists have to change.
    std::vector<std::string> args;
    // Left as {} in the cases that name their inputs; the others set the file to be read on
    // standard input.
    e2e::run_options opts;
    std::string output;  // the output whose records are counted
};

// A function is stored rather than finished arguments, because the table is built before the
// inputs and the scratch directory exist.
struct intact_case {
    // Used as the test's name without change, so it may hold letters, digits and underscores and
    // must be unique in the table.
    const char *name;
    // Takes the shared inputs and the test's own directory, in that order. Outputs belong in the
    // second, as the first serves the whole suite.
    std::function<plugin_run(const inputs &, const e2e::temp_dir &)> make;
};

// Shows the case by name in reports; a struct with a std::function in it has no readable form of
// its own.
void PrintTo(const intact_case &c, std::ostream *os) { *os << c.name; }

// A suite of its own with its own set of inputs, so nothing a failing run does to its files can
// affect these runs.
class Intact : public testing::TestWithParam<intact_case> {
   protected:
    // The files are made a second time when both suites run in one process, and once when a filter
    // selects tests of just one.
    static void SetUpTestSuite() { inputs_ = std::make_unique<inputs>(); }
    static void TearDownTestSuite() { inputs_.reset(); }
    static std::unique_ptr<inputs> inputs_;
};
std::unique_ptr<inputs> Intact::inputs_;

// Runs one case, then compares the number of records in its output with that of a.vcf.gz. This
// fits the table because each case has a.vcf in some form as its input, or as its first input.
TEST_P(Intact, Completes_SameRecordsAsInput) {
    e2e::temp_dir work;
    // The arguments are built here, when the inputs exist and the test has its directory.
    plugin_run run = GetParam().make(*inputs_, work);
    e2e::result r = e2e::run_plugin(run.args, run.opts);
    // Stops the test on failure, as there may be no complete output to count.
    ASSERT_EQ(r.status, 0) << r.err;
    // A warning fails the test too: a sound input must lead to no message at all.
    EXPECT_EQ(r.err, "");
    // -H leaves the header out, so each line is a record. The headers may differ, since the plugin
    // and bcftools can add lines to them.
    e2e::result in = e2e::run_bcftools({"view", "-H", inputs_->a_gz});
    e2e::result out = e2e::run_bcftools({"view", "-H", run.output});
    // Both sides should come to the 6000 sites of a.vcf. The numbers are compared, not the
    // records, whose genotypes the plugin may rewrite.
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'),
              std::count(in.out.begin(), in.out.end(), '\n'));
}

const intact_case intact_cases[] = {
    {"BgzipVcfWithIndexAndFlippedRegions",
     [](const inputs &c, const e2e::temp_dir &w) -> plugin_run {
         // Joins several features in one run: compressed output, an index written with it, and
         // flipped regions for S2 from 100 to 5000.
         return {{"-d", c.dups_one, "--flipped-regs", c.flipped, "-Oz", "-W", "-o", w / "out.vcf.gz", c.a_gz},
                 {},
                 w / "out.vcf.gz"};
     }},
    {"Bcf",
     [](const inputs &c, const e2e::temp_dir &w) -> plugin_run {
         // The input is BCF and the output compressed VCF, so the run also converts between the
         // formats.
         return {{"-d", c.dups_one, "-Oz", "-o", w / "out.vcf.gz", c.a_bcf}, {}, w / "out.vcf.gz"};
     }},
    // An uncompressed BCF has no EOF block to look for, on stdin or not.
    {"UncompressedBcf",
     [](const inputs &c, const e2e::temp_dir &w) -> plugin_run {
         // No -O is given and the output is plain VCF. The end-of-file check must pass over a file
         // that is not compressed instead of calling it truncated.
         return {{"-d", c.dups_one, "-o", w / "out.vcf", c.dir / "a.u.bcf"}, {}, w / "out.vcf"};
     }},
    {"UncompressedBcfOnStdin",
     [](const inputs &c, const e2e::temp_dir &w) -> plugin_run {
         // With no input among the arguments the plugin reads standard input. The same file as in
         // the case before, so a difference between the two lies in how the input arrives.
         return {{"-d", c.dups_one, "-o", w / "out.vcf"}, {.stdin_file = c.dir / "a.u.bcf"}, w / "out.vcf"};
     }},
    {"PlainVcfOnStdin",
     [](const inputs &c, const e2e::temp_dir &w) -> plugin_run {
         // The counterpart of StandardInputPlainVcfCutMidLine: the same text uncut has to be read
         // to its end without a parse error.
         return {
             {"-d", c.dups_one, "-Oz", "-o", w / "out.vcf.gz"}, {.stdin_file = c.a_vcf}, w / "out.vcf.gz"};
     }},
    {"TwoInputsWithThreads",
     [](const inputs &c, const e2e::temp_dir &w) -> plugin_run {
         // dups_two.tsv pairs S1 of the first input with S1_rep of the second, so both files are
         // needed. -o names a directory here, and the output is called after its input with the
         // extension that -Oz calls for. Just the first output is counted, as it is the one to
         // compare with a.vcf.gz.
         return {{"-d", c.dups_two, "--flipped-regs", c.flipped, "--threads", "2", "-Oz", "-o", w.path(),
                  c.a_gz, c.b_gz},
                 {},
                 w / "a.phased.vcf.gz"};
     }},
};

// The names come straight from the table, without a suffix, as a case has a single form.
INSTANTIATE_TEST_SUITE_P(Inputs, Intact, testing::ValuesIn(intact_cases),
                         [](const testing::TestParamInfo<intact_case> &info) { return info.param.name; });

}  // namespace
