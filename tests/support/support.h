// What unit and end-to-end tests share: scratch directories, files and fixtures, generated VCF
// text, damaged copies of a file and the text helpers of expected messages.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace support {

// A fresh directory under the system's temporary directory, removed with its content at the
// end of the scope (even when a test took away its permissions).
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

std::string data_path(const std::string &name);  // a fixture under tests/data
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// Writes text as a BGZF file, which htslib's text readers open like plain text.
void write_bgzf(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// The header of a generated test VCF: one contig line per (name, length), GT and AS as FORMAT
// fields, and the column line with the samples.
std::string vcf_header(const std::vector<std::pair<std::string, long>> &contigs,
                       const std::vector<std::string> &samples);
// A VCF of samples A and B (those of front.dups.tsv) long enough for many bgzip blocks.
std::string many_block_vcf();
// The data lines of VCF text, without its header.
std::string data_lines(const std::string &vcf_text);

// Standard error of a bcftools run less the line the host prints on loading the plugin
// (which reports host version 1.20), and less the sanitized build's notes of refused
// allocations (the plugin's own message follows them).
std::string drop_version_warning(const std::string &err);
// The last line of a text, with its newline; empty for an empty text.
std::string last_line(const std::string &text);
// The text with every "{name}" placeholder of the table replaced by its value.
std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>> &values);

// How a copy of a compressed file is damaged.
enum class damage {
    cut_in_half,     // cut in the middle of a compressed block
    no_eof_block,    // the bgzip end-of-file block left out
    scrambled_block  // bytes in the middle scrambled; the size and the EOF block stay
};
// A damaged copy of `path` at `copy`, with a copy of its .csi or .tbi index if it has one.
std::string damaged_copy(const std::string &path, damage how, const std::string &copy);

}  // namespace support
