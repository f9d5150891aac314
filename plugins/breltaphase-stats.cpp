// bcftools +breltaphase-stats: how sample duplicates agree in the sign of their allelic shifts,
// read as bcftools +breltaphase reads them, with candidate flipped regions to feed back to it.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bcftools.h"
#include "brelta.h"
#include "breltaphase_inputs.h"
#include "breltaphase_version.h"
#include "cell_map.h"
#include "concordance.h"
#include "duplicates_file.h"
#include "flipped_regions_file.h"
#include "report_text.h"
#include "sample_names.h"
#include "site_reader.h"
#include "staged_files.h"

namespace breltaphase {
namespace {

// Serves both as the help message and as the tail of argument errors. The bracketed defaults are
// typed by hand, so a changed initialiser in stats_settings needs the same change here.
const char *stats_usage_text() {
    return "\n"
           "About: Reports how sample duplicates agree in phase and proposes flipped regions. "
           "(version " BRELTAPHASE_VERSION
           " https://github.com/breltaphase/breltaphase)\n"
           "Usage: bcftools +breltaphase-stats [options] -d <duplicates_file> <in.vcf.gz> [<in2.vcf.gz> "
           "...]\n"
           "\n"
           "Plugin Options:\n"
           "        --vcfs-file <file>          File of list of VCFs files to use\n"
           "    -d, --duplicates <file>         Tab delimited file with list of duplicates\n"
           "        --flipped-regs <file>       Region/sample pairs where the representation is flipped\n"
           "    -c, --custom-tag <string>       Use this tag instead of the default AS\n"
           "    -o, --output <file>             Write the report to a file [standard output]\n"
           "        --flipped-out <file>        Write the candidate flipped regions to a file, as "
           "--flipped-regs "
           "reads them\n"
           "        --switch-rate <float>       Rate of a change between flipped and not from one site to "
           "the next [1e-5]\n"
           "        --window <int>              Also report agreement along the contigs, in windows of this "
           "many compared sites [0: none]\n"
           "    -r, --regions <region>          restrict to comma-separated list of regions\n"
           "    -R, --regions-file <file>       Restrict to regions listed in a file\n"
           "        --regions-overlap 0|1|2     Include if POS in the region (0), record overlaps (1), "
           "variant overlaps (2) [1]\n"
           "    -t, --targets [^]<region>       Similar to -r but streams rather than index-jumps. Exclude "
           "regions with \"^\" prefix\n"
           "    -T, --targets-file [^]<file>    Similar to -R but streams rather than index-jumps. Exclude "
           "regions with \"^\" prefix\n"
           "        --targets-overlap 0|1|2     Include if POS in the region (0), record overlaps (1), "
           "variant overlaps (2) [0]\n"
           "        --threads <int>             Number of extra decompression threads [0]\n"
           "        --force-samples             Skip duplicates-file names that no input holds\n"
           "\n"
           "Example:\n"
           "    bcftools +breltaphase-stats -d dups.tsv --flipped-out flipped.txt file1.bcf file2.bcf\n"
           "\n";
}

// Derives from input_settings so that parse_input_option() can fill the shared part of the same
// object. The string fields point at the command-line arguments and own nothing; a null
// flipped_out_fname means that file is not written.
struct stats_settings : input_settings {
    const char *output_fname = nullptr;
    const char *flipped_out_fname = nullptr;
    double switch_rate = 1e-5;
    int window = 0;
};

// getopt_long() returns these through the same int as the short option letters and the shared
// options' codes, so no value may coincide with any of those; counting on from opt_first_own keeps
// them in a range of their own.
enum own_option : int { opt_flipped_out = opt_first_own, opt_switch_rate, opt_window };

// Fits a 32-bit int, which makes the narrowing cast in parse_count() lossless.
constexpr int max_count = 1000000000;

// A whole base-10 number from lowest to max_count, else -1.
int parse_count(const char *text, int lowest) {
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    // The empty string needs its own test, because strtol() then also stops on a NUL. With lowest
    // 0, "250" gives 250, while "12x" (stops at x), "-3" (below lowest) and a number too long for
    // long (errno set) all give -1. The -1 is unambiguous only while lowest is 0 or more.
    return !*text || *end || errno || v < lowest || v > max_count ? -1 : static_cast<int>(v);
}

// A number above 0 and below 0.5, else -1.
double parse_rate(const char *text) {
    char *end;
    errno = 0;
    const double v = strtod(text, &end);
    // The range test is negated as a whole so that NaN, for which both comparisons are false, is
    // refused too. "0.01" gives 0.01; "0" and "0.5" give -1 because both bounds are excluded, and
    // so does "1e-400", for which strtod() reports a range error.
    return !*text || *end || errno || !(v > 0 && v < 0.5) ? -1 : v;
}

// Turns the arguments into settings or ends the run: error() does not return, so a caller gets
// only settings whose values parsed and which name a duplicates file.
stats_settings parse_command_line(int argc, char **argv) {
    static const struct option loptions[] = {
        {"vcfs-file", required_argument, nullptr, opt_vcfs_file},
        {"duplicates", required_argument, nullptr, 'd'},
        {"flipped-regs", required_argument, nullptr, opt_flipped_regs},
        {"custom-tag", required_argument, nullptr, 'c'},
        {"output", required_argument, nullptr, 'o'},
        {"flipped-out", required_argument, nullptr, opt_flipped_out},
        {"switch-rate", required_argument, nullptr, opt_switch_rate},
        {"window", required_argument, nullptr, opt_window},
        {"threads", required_argument, nullptr, opt_threads},
        {"regions", required_argument, nullptr, 'r'},
        {"regions-file", required_argument, nullptr, 'R'},
        {"regions-overlap", required_argument, nullptr, opt_regions_overlap},
        {"targets", required_argument, nullptr, 't'},
        {"targets-file", required_argument, nullptr, 'T'},
        {"targets-overlap", required_argument, nullptr, opt_targets_overlap},
        {"force-samples", no_argument, nullptr, opt_force_samples},
        {nullptr, 0, nullptr, 0}};

    stats_settings opts;
    int c;
    while ((c = getopt_long(argc, argv, "h?d:c:o:r:R:t:T:", loptions, nullptr)) >= 0) {
        // The shared options get the first look. Letters such as d, c, r and t appear in the
        // option string but have no case below, so one that parse_input_option() does not take
        // ends in the usage message.
        if (parse_input_option(c, optarg, opts)) continue;
        switch (c) {
            case 'o': opts.output_fname = optarg; break;
            case opt_flipped_out: opts.flipped_out_fname = optarg; break;
            case opt_switch_rate:
                opts.switch_rate = parse_rate(optarg);
                if (opts.switch_rate < 0)
                    error(
                        "Could not parse argument: --switch-rate %s\n--switch-rate takes a number above 0 "
                        "and "
                        "below 0.5\n",
                        optarg);
                break;
            case opt_window:
                opts.window = parse_count(optarg, 0);
                if (opts.window < 0)
                    error(
                        "Could not parse argument: --window %s\n--window takes a whole number from 0 (none) "
                        "to %d\n",
                        optarg, max_count);
                break;
            // Reached for -h, and for the '?' that getopt_long() returns on an unknown option or a
            // missing argument. The help text therefore goes to stderr with a failing status.
            default: error("%s", stats_usage_text());
        }
    }
    // Can be tested only after the loop, since options may come in any order.
    if (!opts.duplicates_fname)
        error("Tab delimited file with duplicate sample IDs needs to be specified with --duplicates\n%s",
              stats_usage_text());
    return opts;
}

// Discards the result of fclose(), so this is only the fallback for a stream that was never closed
// explicitly; text_output::close() takes the stream out first in order to see a late write error.
struct file_closer {
    void operator()(FILE *fp) const { fclose(fp); }
};
using stdio_ptr = std::unique_ptr<FILE, file_closer>;

// A text output: the named file (written under a temporary name, staged_files.h), or standard
// output when there is no name or it is "-".
class text_output {
   public:
    text_output(const char *fname, staged_files &staged) : name_(fname && strcmp(fname, "-") ? fname : "-") {
        if (name_ == "-") return;
        // An empty result from stage() skips fopen() and leaves owned_ null, so a failed staging
        // and a failed open end in the same message below.
        written_ = staged.stage(name_);
        if (!written_.empty()) owned_.reset(fopen(written_.c_str(), "w"));
        if (!owned_) error("[%s] Error: cannot write to \"%s\": %s\n", "run", name_.c_str(), strerror(errno));
    }
    void write(std::string_view text) {
        // Cleared so that fail() reports an error of this write and not a stale one. Output is
        // buffered, so a full disk may show up only in a later write() or in close().
        errno = 0;
        if (!text.empty() && fwrite(text.data(), 1, text.size(), fp()) != text.size()) fail();
    }
    // Must be the last call on a named output: owned_ is empty afterwards, and fp() would then
    // return stdout. Standard output is flushed but left open.
    void close() {
        errno = 0;
        if (fflush(fp()) != 0) fail();
        // release() gives up ownership before fclose() runs, so the destructor cannot close the
        // stream a second time, even when fclose() fails.
        if (owned_ && fclose(owned_.release()) != 0) fail();
    }

   private:
    FILE *fp() const { return owned_ ? owned_.get() : stdout; }
    [[noreturn]] void fail() const {
        // Saved first, because building the message may itself change errno.
        const int err = errno;
        error("Error: cannot write to %s: %s\n", name_ == "-" ? "stdout" : name_.c_str(),
              write_failure(err, written_).c_str());
    }
    std::string name_;
    std::string written_;  // the file written: the name, or its temporary one
    // Null while writing to standard output, which this class does not own.
    stdio_ptr owned_;
};

// The name of every entry of the duplicate table, for the report; a name that an earlier input
// also holds cannot be given for this one.
std::vector<member_name> member_names(const sample_names &samples, const std::vector<const char *> &filenames,
                                      const concordance &c) {
    // Filled in entry order, so names[j] belongs to entry j of the duplicate table. An entry's
    // input number also indexes filenames, which must therefore be in the order of the reader's
    // inputs.
    std::vector<member_name> names;
    names.reserve(c.members().size());
    for (size_t j = 0; j < c.members().size(); j++) {
        const sample_ref member{c.entry_input(static_cast<int>(j)), c.entry_sample(static_cast<int>(j))};
        names.emplace_back(samples.name_of(member), filenames[static_cast<size_t>(member.input)],
                           samples.resolves_to_itself(member));
    }
    return names;
}

// Stops the run, before anything is written, when the report or the flipped-regions file would
// overwrite a file the run reads, or each other.
void check_text_outputs(const stats_settings &opts, const std::vector<const char *> &filenames) {
    const std::vector<std::string> read = files_read(filenames, opts);
    const char *earlier = nullptr;
    for (const char *out : {opts.output_fname, opts.flipped_out_fname}) {
        // Standard output overwrites no file, so it is left out of both comparisons; both outputs
        // may go there together.
        if (!out || !strcmp(out, "-")) continue;
        for (const std::string &in : read)
            if (same_file(out, in))
                error("Error: the output %s would overwrite %s, which this run reads\n", out, in.c_str());
        if (earlier && same_file(earlier, out))
            error("Error: the report and the flipped regions would both be written to %s\n", out);
        // One remembered name is enough for two outputs. A third would have to be compared with
        // both before it.
        earlier = out;
    }
}

}  // namespace
}  // namespace breltaphase

// ---------------------------------------------------------------------------------------------
// Entry points

extern "C" {

// bcftools finds this by its C name and shows the text when it lists plugins.
BRELTA_EXPORT const char *about() {
    return "Reports how sample duplicates agree in phase and proposes flipped regions.\n";
}

// bcftools hands a plugin that exports run() its whole command line, instead of feeding it records
// one by one. Setup comes first, then the output checks and opening, one pass over the sites, and
// the report; the outputs get their final names only at the very end.
BRELTA_EXPORT int run(int argc, char **argv) {
    using namespace breltaphase;
    const stats_settings opts = parse_command_line(argc, argv);

    hts::sr_ptr srs = create_reader(opts);
    // Declared here so that it lives as long as filenames, whose bare pointers own no text.
    line_list listed;
    const std::vector<const char *> filenames =
        open_inputs(srs, opts, argc, argv, listed, stats_usage_text());

    // One table of the inputs' names resolves both files' samples and the report's member names;
    // it goes before the record loop.
    std::optional<sample_names> samples(std::in_place, srs.get());
    const duplicate_table dups = read_duplicate_table(opts.duplicates_fname, *samples, opts.force_samples);
    concordance counts(cell_map(srs.get()), dups, opts.switch_rate, opts.window);
    // Owns the index and iterator that the site reader below receives as raw pointers, so it has
    // to stay declared before sites and alive through the loop.
    const flipped_regions flipped = open_flipped_regions(opts, srs.get(), *samples);
    const std::vector<member_name> names = member_names(*samples, filenames, counts);
    // The last user, member_names(), is done; nothing below may touch samples.
    samples.reset();

    // Has to precede the text_output objects, whose constructors already open files for writing.
    check_text_outputs(opts, filenames);
    // Before the outputs, so that it outlives them: what a run that ends early leaves is removed.
    staged_files staged(2);
    text_output report(opts.output_fname, staged);
    std::unique_ptr<text_output> flipped_out;
    // Opened now although it is written last, so an unwritable path stops the run before the pass
    // over the sites.
    if (opts.flipped_out_fname) flipped_out = std::make_unique<text_output>(opts.flipped_out_fname, staged);

    site_reader sites(srs.get(), opts.custom_tag, flipped.idx.get(), flipped.itr.get());
    std::string text = report_head(counts);
    // Gives the append functions a way to pass text on to the report while the run goes on.
    // Whatever is still in text at the end is written by the final report.write().
    const report_spill spill = [&](std::string_view piece) { report.write(piece); };
    const input_checks checks = make_input_checks(srs.get());
    tag_shape_notes shapes(srs.get(), opts.custom_tag);
    // A result of 0 means either the end of the inputs or a read error; check_read_errors() after
    // the loop tells the two apart.
    while (bcf_sr_next_line(srs.get())) {
        check_site(srs.get(), checks, filenames);
        const site &here = sites.read();
        // Sample counts are checked before the shape is noted and before count_site() uses the
        // values, so a site that fails the check never reaches the counts.
        if (!here.uniform) [[unlikely]] {
            check_sample_counts(srs.get(), checks, filenames);
            shapes.note(here);
        }
        counts.count_site(here);
        if (!counts.window()) continue;
        // Taken at each site, so that windows do not pile up in counts over a long input.
        append_windows(text, counts, counts.take_windows(), names, spill);
    }
    // Comes before any result is worked out, so a truncated input ends the run instead of yielding
    // a report on part of the data.
    check_read_errors(srs.get(), filenames);
    shapes.warn(filenames);
    // Goes after the last site and before the warnings, the remaining windows and the report tail,
    // all of which read counts in its finished state.
    counts.finish();
    // Warnings go to stderr to keep them out of a report sent to standard output. The line is a
    // string_view with no promised NUL, hence fwrite() with a length.
    identity_warnings(counts, names, opts.duplicates_fname,
                      [](std::string_view line) { fwrite(line.data(), 1, line.size(), stderr); });
    append_windows(text, counts, counts.take_windows(), names, spill);
    append_report_tail(text, counts, names, spill);
    report.write(text);
    report.close();
    if (flipped_out) {
        flipped_out->write(flipped_regions_text(counts, names));
        flipped_out->close();
    }
    // Reached only once both outputs were flushed and closed without error, since a failure in
    // either ends the run inside error(). Moving it up could put an incomplete file under the
    // requested name.
    staged.commit();
    return 0;
}

}  // extern "C"
