// What the fuzz targets share: two small fixed inputs' headers and a stand-in synced reader that
// holds them, as the plugin's routines see a real one (reader count, headers, current records).
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hts_owners.h"

namespace fuzz {

inline const char *const header_text[2] = {
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"Allelic shift\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\tS4\n",
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AS,Number=1,Type=Integer,Description=\"Allelic shift\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1_rep\tS2_rep\tS1\tS5\n",
};

using header_ptr = hts::hdr_ptr;

inline header_ptr make_header(int i) {
    header_ptr h(bcf_hdr_init("r"));
    if (!h || bcf_hdr_parse(h.get(), const_cast<char *>(header_text[i])) < 0 || bcf_hdr_sync(h.get()) < 0)
        abort();
    return h;
}

// The fixed headers of the first n inputs.
inline std::vector<header_ptr> fixed_headers(int n) {
    std::vector<header_ptr> headers;
    for (int i = 0; i < n; i++) headers.push_back(make_header(i));
    return headers;
}

// A synced reader as far as the plugin reads one: nreaders, readers[i].header, buffer[0] and
// has_line[i]. It owns its headers; records are the caller's. The unit tests use it too.
class fake_reader {
   public:
    explicit fake_reader(int n) : fake_reader(fixed_headers(n)) {}
    explicit fake_reader(std::vector<header_ptr> headers)
        : headers_(std::move(headers)),
          current_(headers_.size()),
          readers_(headers_.size()),
          has_line_(headers_.size()) {
        srs_ = {};
        for (size_t i = 0; i < headers_.size(); i++) {
            bcf_sr_t &r = readers_[i];
            r = {};
            r.header = headers_[i].get();
            r.buffer = &current_[i];
            r.nbuffer = 1;
        }
        srs_.readers = readers_.data();
        srs_.nreaders = static_cast<int>(headers_.size());
        srs_.has_line = has_line_.data();
    }
    fake_reader(const fake_reader &) = delete;
    fake_reader &operator=(const fake_reader &) = delete;

    bcf_srs_t *get() { return &srs_; }
    template <typename I>
    bcf_hdr_t *header(I i) {
        return headers_[static_cast<size_t>(i)].get();
    }
    template <typename I>
    void set_line(I i, bcf1_t *rec) {
        current_[static_cast<size_t>(i)] = rec;
        has_line_[static_cast<size_t>(i)] = rec != nullptr;
    }

   private:
    std::vector<header_ptr> headers_;
    std::vector<bcf1_t *> current_;
    std::vector<bcf_sr_t> readers_;
    std::vector<int> has_line_;
    bcf_srs_t srs_;
};

// A file under the temporary directory holding the given bytes, removed at the end of the scope.
class temp_file {
   public:
    temp_file(const uint8_t *data, size_t size) {
        char tmpl[] = "/tmp/breltaphase-fuzz-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) abort();
        path_ = tmpl;
        FILE *f = fdopen(fd, "wb");
        if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
    }
    ~temp_file() { unlink(path_.c_str()); }
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
    const char *path() const { return path_.c_str(); }

   private:
    std::string path_;
};

}  // namespace fuzz
