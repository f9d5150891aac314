// Small helpers shared by the unit tests: indexed VCF inputs, synced readers and records
// parsed from VCF text, beside the helpers of support.h.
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

#include "byte_vector.h"
#include "hts_owners.h"
#include "support.h"

namespace unit {

// A vector unit's name, for the tests' traces.
inline const char *unit_name(breltaphase::vector_unit u) {
#if defined(__x86_64__)
    return u == breltaphase::vector_unit::avx2 ? "avx2" : "sse2";
#elif defined(__aarch64__)
    return u == breltaphase::vector_unit::avx2 ? "avx2" : "neon";
#else
    return u == breltaphase::vector_unit::avx2 ? "avx2" : "generic";
#endif
}

using support::temp_dir;
using support::write_bgzf;
using support::write_file;

// A header of one contig, chr1, and the samples.
inline std::string vcf_header(const std::vector<std::string> &samples) {
    return support::vcf_header({{"chr1", 1000000}}, samples);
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
    hts::kstring s;
    if (kputsn(line.data(), line.size(), &s.s) < 0 || vcf_parse(&s.s, hdr, rec.get()) != 0)
        throw std::runtime_error("bad record: " + line);
    bcf_unpack(rec.get(), BCF_UN_ALL);
    return rec;
}

}  // namespace unit
