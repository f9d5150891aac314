// bcftools +breltaphase: gives the phased heterozygous genotypes of all duplicates of one
// individual one orientation per site, chosen by the majority sign of an allelic-shift tag.
#include "breltaphase.h"

#include <getopt.h>
#include <htslib/hts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "bcftools.h"
#include "brelta.h"
#include "breltaphase_inputs.h"
#include "breltaphase_site.h"
#include "breltaphase_version.h"
#include "cell_map.h"
#include "duplicates_file.h"
#include "flipped_regions_file.h"
#include "host.h"
#include "hts_owners.h"
#include "sample_names.h"
#include "site_reader.h"
#include "staged_files.h"

namespace breltaphase {

namespace {

// ---------------------------------------------------------------------------------------------
// Command line

const char *usage_text() {
    return "\n"
           "About: Integrates phase information across sample duplicates. (version " BRELTAPHASE_VERSION
           " https://github.com/breltaphase/breltaphase)\n"
           "Usage: bcftools +breltaphase [options] -d <duplicates_file> <in.vcf.gz> [<in2.vcf.gz> ...]\n"
           "\n"
           "Plugin Options:\n"
           "        --vcfs-file <file>          File of list of VCFs files to use\n"
           "    -d, --duplicates <file>         Tab delimited file with list of duplicates\n"
           "        --flipped-regs <file>       Region/sample pairs where the representation is flipped\n"
           "    -c, --custom-tag <string>       Use this tag instead of the default AS\n"
           "        --no-version                Do not append version and command line to the header\n"
           "    -o, --output <file|dir>         Write output to a file [standard output] or directory [.] if "
           "multiple inputs\n"
           "    -O, --output-type u|b|v|z[0-9]  u/b: un/compressed BCF, v/z: un/compressed VCF, 0-9: "
           "compression level [v]\n"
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
           "        --threads <int>             Number of extra output compression threads [0]\n"
           "    -s, --samples [^]<list>         Comma separated list of samples to include (or exclude with "
           "\"^\" prefix)\n"
           "    -S, --samples-file [^]<file>    File of samples to include (or exclude with \"^\" prefix)\n"
           "        --force-samples             Only warn about unknown subset samples\n"
           "        --suffix <string>           Append string to output VCF names when working with multiple "
           "VCFs [.phased]\n"
           "    -W, --write-index[=FMT]         Automatically index the output files [off]\n"
           "\n"
           "Example:\n"
           "    bcftools +breltaphase --duplicates dups.tsv file1.bcf file2.bcf\n"
           "\n";
}

struct settings : input_settings {
    // A file name with one input, a directory with several. Null means standard output in the
    // first case and the current directory in the second.
    const char *output_fname_dir = nullptr;
    const char *custom_sfx = ".phased";
    int output_type = FT_VCF;
    // -1 stands for no level given; a level from -O lies between 0 and 9.
    int clevel = -1;
    int record_cmd_line = 1;
    // 0 for no index, else the format code that write_index_parse() returned.
    int write_index = 0;
};

// Starts at opt_first_own so that no value equals a shared option, which parse_input_option()
// would take before the switch here sees it.
enum own_option : int { opt_no_version = opt_first_own, opt_suffix };

// A whole base-10 number from 0 to 9, else -1.
int parse_level(const char *text) {
    char *end;
    // Cleared because strtol leaves errno alone on success, and an old error would make a good
    // level look bad.
    errno = 0;
    long v = strtol(text, &end, 10);
    // "9" gives 9; "10" is out of range and "9x" leaves text behind, so both give -1.
    return *end || errno || v < 0 || v > 9 ? -1 : static_cast<int>(v);
}

void parse_output_type(const char *arg, settings &opts) {
    switch (arg[0]) {
        case 'b': opts.output_type = FT_BCF_GZ; break;
        case 'u': opts.output_type = FT_BCF; break;
        case 'z': opts.output_type = FT_VCF_GZ; break;
        case 'v': opts.output_type = FT_VCF; break;
        default:
            opts.clevel = parse_level(arg);
            if (opts.clevel < 0)
                error(
                    "The output type \"%s\" not recognised\n"
                    "-O takes u, b, v or z, each with an optional compression level from 0 to 9, or a level "
                    "alone\n",
                    arg);
    }
    if (arg[0] && arg[1]) {
        opts.clevel = parse_level(arg + 1);
        if (opts.clevel < 0)
            error(
                "Could not parse argument: --compression-level %s\nThe compression level is a digit from 0 "
                "to 9\n",
                arg + 1);
    }
}

settings parse_command_line(int argc, char **argv) {
    static const struct option loptions[] = {
        {"vcfs-file", required_argument, nullptr, opt_vcfs_file},
        {"duplicates", required_argument, nullptr, 'd'},
        {"flipped-regs", required_argument, nullptr, opt_flipped_regs},
        {"custom-tag", required_argument, nullptr, 'c'},
        {"output", required_argument, nullptr, 'o'},
        {"output-type", required_argument, nullptr, 'O'},
        {"threads", required_argument, nullptr, opt_threads},
        {"regions", required_argument, nullptr, 'r'},
        {"regions-file", required_argument, nullptr, 'R'},
        {"regions-overlap", required_argument, nullptr, opt_regions_overlap},
        {"targets", required_argument, nullptr, 't'},
        {"targets-file", required_argument, nullptr, 'T'},
        {"targets-overlap", required_argument, nullptr, opt_targets_overlap},
        {"samples", required_argument, nullptr, 's'},
        {"samples-file", required_argument, nullptr, 'S'},
        {"force-samples", no_argument, nullptr, opt_force_samples},
        {"no-version", no_argument, nullptr, opt_no_version},
        {"suffix", required_argument, nullptr, opt_suffix},
        {"write-index", optional_argument, nullptr, 'W'},
        {nullptr, 0, nullptr, 0}};

    settings opts;
    // Noted in the loop and reported after it, so that the warning comes once however often -s or
    // -S is given.
    bool samples_given = false;
    int c;
    // 'W' has two colons because its value is optional. Such a value must be attached, as in -Wtbi
    // or --write-index=tbi: in "-W tbi" the word tbi is left among the input names. After the loop
    // optind marks the first of those names.
    while ((c = getopt_long(argc, argv, "h?d:c:o:O:r:R:t:T:s:S:W::", loptions, nullptr)) >= 0) {
        // Returns true for an option shared with the other plugin, already stored in opts; the
        // switch is left with this plugin's own.
        if (parse_input_option(c, optarg, opts)) continue;
        switch (c) {
            case 'o': opts.output_fname_dir = optarg; break;
            case opt_suffix: opts.custom_sfx = optarg; break;
            case 'O': parse_output_type(optarg, opts); break;
            case 's':
            case 'S': samples_given = true; break;  // accepted for compatibility only
            case opt_no_version: opts.record_cmd_line = 0; break;
            case 'W':
                // optarg is null here for a bare -W.
                opts.write_index = write_index_parse(optarg);
                if (!opts.write_index) error("Unsupported index format '%s'\n", optarg);
                break;
            // Takes -h as well as '?', the answer of getopt_long to an unknown option or a missing
            // argument.
            default: error("%s", usage_text());
        }
    }
    if (!opts.duplicates_fname)
        error("Tab delimited file with duplicate sample IDs needs to be specified with --duplicates\n%s",
              usage_text());
    if (samples_given)
        fprintf(
            stderr,
            "Warning: -s/-S are accepted but ignored; no sample subsetting takes place (use bcftools view "
            "-s before or after)\n");
    return opts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output names

std::string output_name(const char *output_dir, const char *input, const char *custom_sfx, int output_type) {
    // BCF has to be tested first: FT_BCF_GZ carries the FT_GZ bit too, and would otherwise be
    // named ".vcf.gz". Both kinds of BCF end in ".bcf".
    const char *suffix = output_type & FT_BCF ? ".bcf" : output_type & FT_GZ ? ".vcf.gz" : ".vcf";
    // An empty directory means the current one, never the root.
    std::string name = output_dir && *output_dir ? output_dir : ".";
    // Added only when missing, so "out" and "out/" lead to the same name.
    if (name.back() != '/') name += '/';

    const char *slash = strrchr(input, '/');
    // Only the last path component is kept, so a/x.bcf and b/x.bcf get the same output name;
    // check_outputs() stops the run in that case.
    std::string_view base = slash ? slash + 1 : input;
    // Takes off the input's own ending, so that the output's can follow the suffix: with the
    // directory "out", the suffix ".phased" and BCF output, data/a.vcf.gz becomes
    // out/a.phased.bcf.
    base.remove_suffix(host::file_ending(base).ending.size());
    name += base;
    name += custom_sfx;
    name += suffix;
    return name;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Init

// The files that writing to `name` creates: the data file and, with -W, its index, named as
// init_index2() names it.
std::vector<std::string> files_written(const std::string &name, const settings &opts) {
    // Standard output creates no file, so there is nothing to compare.
    if (name == "-") return {};
    // A name may hold "##idx##" followed by an index name; only the part before it is the data
    // file.
    std::vector<std::string> written{std::string(host::split_index_name(name).first)};
    if (opts.write_index) {
        // The write mode holds a 'b' for BCF output, so its absence means VCF. The mode is asked
        // for with the file name because the type alone need not settle it.
        const bool vcf_output = !strchr(hts_bcf_wmode2(opts.output_type, name.c_str()), 'b');
        written.push_back(host::index_for(name, opts.write_index, vcf_output).name);
    }
    return written;
}

// Stops the run when the output `out` would overwrite a file the run reads.
void check_not_read(const std::string &out, const std::vector<std::string> &read) {
    for (const std::string &in : read)
        if (same_file(out, in))
            error("Error: the output %s would overwrite %s, which this run reads\n", out.c_str(), in.c_str());
}

// Stops the run when the output `out` of input i is a file that an earlier input's outputs take.
void check_not_written(const std::string &out, size_t i, const std::vector<std::vector<std::string>> &written,
                       const std::vector<const char *> &filenames) {
    for (size_t k = 0; k < i; k++)
        for (const std::string &earlier : written[k])
            if (same_file(earlier, out))
                error("Error: the inputs %s and %s would both be written to %s\n", filenames[k], filenames[i],
                      out.c_str());
}

// Stops the run, before any output is opened, when an output would overwrite a file the run
// reads or when two outputs would be the same file.
void check_outputs(const std::vector<std::string> &names, const std::vector<const char *> &filenames,
                   const settings &opts) {
    const std::vector<std::string> read = files_read(filenames, opts);
    std::vector<std::vector<std::string>> written(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        written[i] = files_written(names[i], opts);
        for (const std::string &out : written[i]) {
            check_not_read(out, read);
            check_not_written(out, i, written, filenames);
        }
    }
}

// What run() allocates is held by owners (hts_owners.h, and the one below). They are locals of
// run(): error() exits without unwinding, so a fatal error leaves open outputs unfinished
// rather than closing them as if complete.
struct output_file {
    hts::file_ptr fh;
    hts::cstr_ptr index_fname;
    std::string name;        // the output's name as opened ("-": standard output), for messages
    std::string written;     // the file written: the name, or its temporary one
    std::string index_name;  // the index's own name, for messages (index_fname may be its temporary one)
};

// A write, flush or close of an output failed: the file and the system's reason, then the
// message of the step.
[[noreturn]] void stop_writing(const output_file &out, int err, const char *message) {
    error("Error: cannot write to %s: %s\n%s", out.name == "-" ? "stdout" : out.name.c_str(),
          write_failure(err, out.written).c_str(), message);
}

[[noreturn]] void cannot_write(const char *name, size_t n_files, const settings &opts) {
    const int err = errno;
    struct stat st;
    // With several inputs -o names a directory: say so when it names none.
    if (n_files > 1 && opts.output_fname_dir &&
        (stat(opts.output_fname_dir, &st) != 0 || !S_ISDIR(st.st_mode)))
        error(
            "[%s] Error: cannot write to \"%s\": %s\n"
            "With several inputs -o names the directory of the outputs, and %s is no directory\n",
            "run", name, strerror(err), opts.output_fname_dir);
    error("[%s] Error: cannot write to \"%s\": %s\n", "run", name, strerror(err));
}

// Opens output `name` (null: standard output) under a temporary name beside its own when it
// can be replaced (staged_files.h), and sets up its index under a temporary name too.
output_file open_output(const char *name, const bcf_srs_t *srs, size_t i, staged_files &staged,
                        const settings &opts, int argc, char **argv) {
    output_file out;
    const char *opened = name ? name : "-";
    out.name = opened;
    char wmode[8];
    set_wmode(wmode, opts.output_type, name, opts.clevel);
    const std::string data = std::string(host::split_index_name(opened).first);
    const std::string data_path = staged.stage(data);
    if (data_path.empty()) cannot_write(opened, static_cast<size_t>(srs->nreaders), opts);
    // Unstaged, the name is opened as given ("##idx##" included), as htslib takes it.
    out.written = data_path;
    out.fh.reset(hts_open(data_path == data ? opened : data_path.c_str(), wmode));
    if (!out.fh) cannot_write(opened, static_cast<size_t>(srs->nreaders), opts);
    if (opts.n_threads) hts_set_opt(out.fh.get(), HTS_OPT_THREAD_POOL, srs->p);

    bcf_hdr_t *hdr = srs->readers[i].header;
    if (opts.record_cmd_line) bcf_hdr_append_version(hdr, argc, argv, "bcftools_plugin");
    errno = 0;
    if (bcf_hdr_write(out.fh.get(), hdr) < 0)
        stop_writing(out, errno, "Unable to write to output VCF file\n");

    // init_index2() refuses an index for standard output ("-" included) itself.
    std::string index_arg = name ? name : "";
    if (opts.write_index && name && strcmp(name, "-")) {
        const bool vcf_output = hts_get_format(out.fh.get())->format == vcf;
        out.index_name = host::index_for(name, opts.write_index, vcf_output).name;
        // The index's temporary name keeps a ".tbi" ending, which init_index2() reads as TBI.
        const bool tbi = out.index_name.ends_with(".tbi");
        const std::string index_path = staged.stage_index(out.index_name, tbi ? ".tbi" : "");
        if (index_path.empty())
            error("Error: cannot write to index %s: %s\n", out.index_name.c_str(), strerror(errno));
        if (data_path != data || index_path != out.index_name)
            index_arg = data_path + HTS_IDX_DELIM + index_path;
    }
    char *index_fname = nullptr;
    const int ret =
        init_index2(out.fh.get(), hdr, name ? index_arg.c_str() : nullptr, &index_fname, opts.write_index);
    out.index_fname.reset(index_fname);
    if (ret < 0) error("Error: failed to initialise index for %s\n", opened);
    return out;
}

std::vector<output_file> open_outputs(const settings &opts, const std::vector<const char *> &filenames,
                                      bcf_srs_t *srs, staged_files &staged, int argc, char **argv) {
    const size_t n_files = filenames.size();
    // One input without --output goes to standard output, which has no name.
    const bool to_stdout = n_files == 1 && !opts.output_fname_dir;
    std::vector<std::string> names(n_files);
    for (size_t i = 0; i < n_files; i++) {
        if (n_files > 1)
            names[i] = output_name(opts.output_fname_dir, filenames[i], opts.custom_sfx, opts.output_type);
        else
            names[i] = to_stdout ? "-" : opts.output_fname_dir;
    }
    check_outputs(names, filenames, opts);

    std::vector<output_file> outs;
    for (size_t i = 0; i < n_files; i++)
        outs.push_back(open_output(to_stdout ? nullptr : names[i].c_str(), srs, i, staged, opts, argc, argv));
    return outs;
}

// ---------------------------------------------------------------------------------------------
// Finish

// What a close failure names: the --output value, "stdout" for "-" or for standard output, and
// "." for the current directory that several outputs go to without --output.
const char *close_name(const settings &opts, size_t n_files) {
    if (opts.output_fname_dir && *opts.output_fname_dir)
        return strcmp(opts.output_fname_dir, "-") ? opts.output_fname_dir : "stdout";
    return n_files > 1 ? "." : "stdout";
}

// Closes an output; a failure names the file before the close message.
void close_output(output_file &out, const char *what) {
    errno = 0;
    if (hts_close(out.fh.release()) != 0) {
        const std::string message = std::string("Close failed ") + what + "\n";
        stop_writing(out, errno, message.c_str());
    }
}

void finish_outputs(std::vector<output_file> &outs, const settings &opts) {
    const char *what = close_name(opts, outs.size());
    for (output_file &out : outs) {
        errno = 0;
        if (opts.write_index && bcf_idx_save(out.fh.get()) < 0) {
            const int err = errno;
            close_output(out, what);
            error("Error: cannot write to %s: %s\nError: cannot write to index %s\n", out.index_name.c_str(),
                  write_failure(err, out.index_fname ? out.index_fname.get() : out.index_name).c_str(),
                  out.index_name.c_str());
        }
        out.index_fname.reset();
        close_output(out, what);
    }
}

// After the steps of a site: every record to its own input's output. err_no is this thread's
// errno, cleared before each write so that a failure gives its own reason; taken by reference
// once, as naming errno asks libc for its place at every use.
void write_records(const bcf_srs_t *srs, std::vector<output_file> &outs, int &err_no) {
    for (int i = 0; i < srs->nreaders; i++) {
        if (!srs->has_line[i]) continue;
        output_file &out = outs[static_cast<size_t>(i)];
        err_no = 0;
        if (bcf_write(out.fh.get(), srs->readers[i].header, srs->readers[i].buffer[0]) < 0) [[unlikely]]
            stop_writing(out, err_no, "Unable to write to output VCF file\n");
    }
}

}  // namespace

}  // namespace breltaphase

// ---------------------------------------------------------------------------------------------
// Entry points

extern "C" {

// Found by bcftools under its plain C name, as is run() below.
BRELTA_EXPORT const char *about() { return "Integrates phase information across sample duplicates.\n"; }

BRELTA_EXPORT int run(int argc, char **argv) {
    using namespace breltaphase;
    const settings opts = parse_command_line(argc, argv);

    // Declared before the outputs so that it is destroyed after them: the outputs share the
    // reader's thread pool.
    hts::sr_ptr srs = create_reader(opts);
    line_list listed;
    const std::vector<const char *> filenames = open_inputs(srs, opts, argc, argv, listed, usage_text());

    // One table of the inputs' names resolves both files' samples; it goes before the outputs.
    std::optional<sample_names> samples(std::in_place, srs.get());
    const duplicate_table dups = read_duplicate_table(opts.duplicates_fname, *samples, opts.force_samples);
    phase_state st = make_phase_state(cell_map(srs.get()), dups);

    const flipped_regions flipped = open_flipped_regions(opts, srs.get(), *samples);
    samples.reset();
    site_reader sites(srs.get(), opts.custom_tag, flipped.idx.get(), flipped.itr.get());

    // Before the outputs, so that it outlives them: what a run that ends early leaves is removed.
    staged_files staged(2 * filenames.size());
    std::vector<output_file> outs = open_outputs(opts, filenames, srs.get(), staged, argc, argv);

    const input_checks checks = make_input_checks(srs.get());
    tag_shape_notes shapes(srs.get(), opts.custom_tag);
    int &err_no = errno;
    while (bcf_sr_next_line(srs.get())) {
        check_site(srs.get(), checks, filenames);
        const site &here = sites.read();
        if (!here.uniform) [[unlikely]] {
            check_sample_counts(srs.get(), checks, filenames);
            shapes.note(here);
        }
        phase_site(here, st);
        write_records(srs.get(), outs, err_no);
    }
    check_read_errors(srs.get(), filenames);
    shapes.warn(filenames);

    finish_outputs(outs, opts);
    staged.commit();
    return 0;
}

}  // extern "C"
