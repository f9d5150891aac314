/*
 * Makes the files tests feed in and trims the text they compare. Whole files pass through memory:
 * read_file() and write_file() work in binary mode, so that bytes survive unchanged, and
 * damaged_copy() is built on the two. The text helpers return new strings and share no state
 * between calls. A file that cannot be opened for reading or writing ends in a std::runtime_error,
 * so a test does not go on with a missing fixture.
 */
#include "support.h"

#include <htslib/bgzf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "breltaphase-test-XXXXXX").string();
    // mkdtemp() writes the final name over the six X's, so it needs a writable buffer, and path_
    // is taken from it afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = tmpl;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // Owner permissions come back first, since a directory without them cannot be emptied. The
    // error_code overloads report failures without throwing, which in a destructor would end the
    // program.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

std::string data_path(const std::string &name) { return std::string(TEST_DATA_DIR) + "/" + name; }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    if (!out || !(out << text)) throw std::runtime_error("cannot write " + path);
}

void write_bgzf(const std::string &path, const std::string &text) {
    BGZF *fp = bgzf_open(path.c_str(), "w");
    // Data may still be buffered after bgzf_write(), so a full disk can show up as late as
    // bgzf_close(); its result counts as well.
    if (!fp || bgzf_write(fp, text.data(), text.size()) < 0 || bgzf_close(fp) < 0)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

std::string vcf_header(const std::vector<std::pair<std::string, long>> &contigs,
                       const std::vector<std::string> &samples) {
    std::string text = "##fileformat=VCFv4.2\n";
    for (const auto &[name, length] : contigs)
        text += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
    text +=
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"Allelic shift\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string &s : samples) text += "\t" + s;
    return text + "\n";
}

std::string many_block_vcf() {
    std::string text = vcf_header({{"chr1", 10000000}}, {"A", "B"});
    // Positions run from 1000 to 200990. The shifts cycle through -5..5 for A and -3..3 for B, so
    // a pair of shifts comes back after 77 records.
    for (int i = 0; i < 20000; i++)
        text += "chr1\t" + std::to_string(1000 + 10 * i) +
                "\t.\tA\tG\t.\tPASS\t.\tGT:AS\t0|1:" + std::to_string(i % 11 - 5) +
                "\t1|0:" + std::to_string(i % 7 - 3) + "\n";
    return text;
}

std::string data_lines(const std::string &vcf_text) {
    std::istringstream in(vcf_text);
    std::string line, body;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') body += line + "\n";
    return body;
}

std::string drop_version_warning(const std::string &err) {
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line, '\n')) {
        if (line.rfind("WARNING: bcftools version mismatch", 0) == 0) continue;
        // Searched for anywhere in the line, because the sanitizer prints the process id in front
        // of it.
        if (line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos) continue;
        kept += line;
        kept += '\n';
    }
    // getline() does not tell whether the last line had a newline; one added above to an
    // unfinished last line is taken off again.
    if (!err.empty() && err.back() != '\n' && !kept.empty()) kept.pop_back();
    return kept;
}

std::string last_line(const std::string &text) {
    if (text.empty()) return "";
    // The search starts before the final newline: in "a\nb\n" it starts at index 2, finds the
    // newline at 1 and returns "b\n".
    const size_t from = text.rfind('\n', text.size() - 2);
    return from == std::string::npos ? text : text.substr(from + 1);
}

std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>> &values) {
    // The search resumes behind the inserted value, so a value holding its own key is not expanded
    // again; keys later in the table are still replaced inside it.
    for (const auto &[key, value] : values)
        for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
            text.replace(at, key.size(), value);
    return text;
}

std::string damaged_copy(const std::string &path, damage how, const std::string &copy) {
    constexpr size_t bgzf_eof_size = 28;
    std::string data = read_file(path);
    switch (how) {
        case damage::cut_in_half: data.resize(data.size() / 2); break;
        case damage::no_eof_block: data.resize(data.size() - bgzf_eof_size); break;
        case damage::scrambled_block:
            // Modulo 256 a byte x moves by 6x + 13, which is odd and so not zero: each of the 200
            // bytes changes.
            for (size_t i = data.size() / 2; i < data.size() / 2 + 200; i++)
                data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) * 7 + 13);
            break;
    }
    write_file(copy, data);
    // The index is copied after the data is written, so that it is not the older of the two, which
    // htslib warns about.
    for (const char *index : {".csi", ".tbi"})
        if (file_exists(path + index))
            std::filesystem::copy_file(path + index, copy + index,
                                       std::filesystem::copy_options::overwrite_existing);
    return copy;
}

}  // namespace support
