// Small helpers shared by the unit tests: temporary files, indexed VCF inputs, synced readers
// and records parsed from VCF text.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hts_owners.h"

namespace unit {

// A fresh directory, removed with its content at the end of the scope.
class temp_dir {
   public:
    temp_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "breltaphase-unit-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
        path_ = tmpl;
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

inline void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    if (!out || !(out << text)) throw std::runtime_error("cannot write " + path);
}

// Writes text as a BGZF file, which htslib's text readers open like plain text.
inline void write_bgzf(const std::string &path, const std::string &text) {
    BGZF *fp = bgzf_open(path.c_str(), "w");
    if (!fp || bgzf_write(fp, text.data(), text.size()) < 0 || bgzf_close(fp) < 0)
        throw std::runtime_error("cannot write " + path);
}

inline std::string vcf_header(const std::vector<std::string> &samples) {
    std::string text =
        "##fileformat=VCFv4.2\n"
        "##contig=<ID=chr1,length=1000000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"Allelic shift\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string &s : samples) text += "\t" + s;
    return text + "\n";
}

using hts::sr_ptr;

// A synced reader over one indexed VCF.gz per sample list, the inputs in list order.
inline sr_ptr make_reader(const temp_dir &dir, const std::vector<std::vector<std::string>> &inputs) {
    sr_ptr srs(bcf_sr_init());
    bcf_sr_set_opt(srs.get(), BCF_SR_REQUIRE_IDX);
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string path = dir / ("in" + std::to_string(i) + ".vcf.gz");
        write_bgzf(path, vcf_header(inputs[i]));
        if (tbx_index_build(path.c_str(), 0, &tbx_conf_vcf) != 0)
            throw std::runtime_error("cannot index " + path);
        if (!bcf_sr_add_reader(srs.get(), path.c_str())) throw std::runtime_error("cannot read " + path);
    }
    return srs;
}

using hts::hdr_ptr;
using hts::rec_ptr;

// A header parsed from VCF header text.
inline hdr_ptr parse_header(const std::string &text) {
    hdr_ptr hdr(bcf_hdr_init("r"));
    if (bcf_hdr_parse(hdr.get(), const_cast<char *>(text.c_str())) != 0)
        throw std::runtime_error("bad header");
    return hdr;
}

// A record parsed from one VCF data line, its FORMAT fields unpacked.
inline rec_ptr parse_record(bcf_hdr_t *hdr, const std::string &line) {
    rec_ptr rec(bcf_init());
    kstring_t s = {line.size(), line.size() + 1, strdup(line.c_str())};
    int ret = vcf_parse(&s, hdr, rec.get());
    free(s.s);
    if (ret != 0) throw std::runtime_error("bad record: " + line);
    bcf_unpack(rec.get(), BCF_UN_ALL);
    return rec;
}

}  // namespace unit
