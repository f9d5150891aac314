// Helpers for end-to-end tests: run the real bcftools with the built plugin, read files back,
// and compare outputs written with --no-version.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct result {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error, less the host's version-mismatch warning
};

struct run_options {
    std::string cwd;         // working directory; empty: the current one
    std::string stdin_file;  // file given as standard input; empty: /dev/null
};

// Runs `bcftools +breltaphase <args>` with BCFTOOLS_PLUGINS pointing at the build.
result run_plugin(const std::vector<std::string> &args, const run_options &opts = {});
// Runs `bcftools +breltaphase-stats <args>` in the same way.
result run_stats(const std::vector<std::string> &args, const run_options &opts = {});
// Runs `bcftools +<plugin> <args>` in the same way.
result run_named_plugin(const std::string &plugin, const std::vector<std::string> &args,
                        const run_options &opts = {});
// Runs any command (argv[0] looked up on PATH).
result run_command(const std::vector<std::string> &argv, const run_options &opts = {});
// Runs `bcftools <args>` (for view, index...).
result run_bcftools(const std::vector<std::string> &args, const run_options &opts = {});

std::string data_path(const std::string &name);  // a fixture under tests/data
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// A fresh directory under the system's temporary directory, removed with its content at the
// end of the scope.
class temp_dir {
   public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

// A VCF fixture as bgzip-compressed, indexed VCF and as indexed BCF inside dir: returns the
// new file's path. Format "vcf.gz" or "bcf".
std::string make_indexed(const std::string &vcf_path, const temp_dir &dir, const std::string &format,
                         const std::string &stem = "");

// The body of a VCF/BCF file as `bcftools view --no-version` prints it.
std::string view(const std::string &path);

// The header of a generated test VCF: one contig line per (name, length), GT and AS as FORMAT
// fields, and the column line with the samples.
std::string vcf_header(const std::vector<std::pair<std::string, long>> &contigs,
                       const std::vector<std::string> &samples);

// The data lines of VCF text, without its header.
std::string data_lines(const std::string &vcf_text);

// Per sample, the records whose GT differs between two VCF/BCF files of the same records (an
// input and the main plugin's output for it).
std::map<std::string, long> changed_genotypes(const std::string &input, const std::string &output);

// The rows of one section of a tab-separated report (first column the section's name), split
// at tabs.
std::vector<std::vector<std::string>> report_rows(const std::string &report, const std::string &section);

}  // namespace e2e
