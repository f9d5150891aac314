// Helpers for end-to-end tests: run the real bcftools with the built plugin, read files back,
// and compare outputs written with --no-version.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace e2e {

using support::data_lines;
using support::data_path;
using support::file_exists;
using support::read_file;
using support::temp_dir;
using support::vcf_header;
using support::write_file;

struct result {
    int status = -1;       // exit status, or -1 when the process did not exit normally
    std::string out;       // standard output
    std::string err;       // standard error, less the host's version-mismatch warning
    std::string full_err;  // standard error as printed
};

struct run_options {
    std::string cwd;              // working directory; empty: the current one
    std::string stdin_file;       // file given as standard input; empty: /dev/null
    bool stdin_terminal = false;  // a terminal as standard input instead (no file)
    std::string stdout_file;      // file that standard output goes to (e.g. /dev/full); empty: kept in out
};

// Runs `bcftools +breltaphase <args>` with BCFTOOLS_PLUGINS pointing at the build.
result run_plugin(const std::vector<std::string> &args, const run_options &opts = {});
// Runs any command (argv[0] looked up on PATH).
result run_command(const std::vector<std::string> &argv, const run_options &opts = {});
// The bcftools under test: $BRELTAPHASE_BCFTOOLS, or else the one found at build time.
std::string bcftools_program();
// Runs `bcftools <args>` (for view, index, plugin -l...), with BCFTOOLS_PLUGINS pointing at
// the build too.
result run_bcftools(const std::vector<std::string> &args, const run_options &opts = {});

// A VCF fixture as bgzip-compressed, indexed VCF and as indexed BCF inside dir: returns the
// new file's path. Format "vcf.gz" or "bcf".
std::string make_indexed(const std::string &vcf_path, const temp_dir &dir, const std::string &format,
                         const std::string &stem = "");

// The body of a VCF/BCF file as `bcftools view --no-version` prints it.
std::string view(const std::string &path);

// Every output in a directory, in name order, as one text: "== <name less its extension>",
// then the file as `bcftools view --no-version` prints it. Index files are left out.
std::string dump_outputs(const std::string &dir);

// A dynamic symbol of a shared object, as `nm -D` lists it: type letter and name.
struct symbol {
    char type;
    std::string name;
};
// `nm -D <flags> <file>`, undefined symbols (listed without an address) included.
std::vector<symbol> dynamic_symbols(const std::string &file, const std::string &flags);

}  // namespace e2e
