// What an output file is on disk, as htslib sees it: for end-to-end checks of write modes and
// index files.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hts.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hts_owners.h"

namespace e2e {

// "vcf", "bcf", with ".bgzf" when bgzip-compressed; "unreadable" when htslib cannot open it.
inline std::string file_format(const std::string &path) {
    hts::file_ptr fp(hts_open(path.c_str(), "r"));
    if (!fp) return "unreadable";
    const htsFormat *f = hts_get_format(fp.get());
    std::string s = f->format == vcf ? "vcf" : f->format == bcf ? "bcf" : "other";
    if (f->compression == bgzf) s += ".bgzf";
    return s;
}

// "TBI", or "CSI" with its min_shift; "missing" when there is no such file.
inline std::string index_kind(const std::string &path) {
    BGZF *fp = bgzf_open(path.c_str(), "r");
    if (!fp) return "missing";
    char magic[4];
    int32_t min_shift = -1;
    std::string kind = "unreadable";
    if (bgzf_read(fp, magic, 4) == 4) {
        if (!memcmp(magic, "TBI\1", 4)) kind = "TBI";
        if (!memcmp(magic, "CSI\1", 4) && bgzf_read(fp, &min_shift, 4) == 4)
            kind = "CSI min_shift " + std::to_string(min_shift);
    }
    bgzf_close(fp);
    return kind;
}

}  // namespace e2e
