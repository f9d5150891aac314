// Owners of htslib handles and of the host's region index and column table: each unique_ptr
// releases its handle with the routine made for it.
#pragma once

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdlib>
#include <memory>

#include "regidx.h"
#include "tsv2vcf.h"

namespace hts {

template <auto release>
struct release_with {
    template <typename T>
    void operator()(T *p) const {
        release(p);
    }
};

inline void free_memory(void *p) { free(p); }

// A column table as tsv_init_delimiter() makes it; its user frees it: each name, the columns,
// the table.
inline void free_tsv(tsv_t *tsv) {
    for (int i = 0; i < tsv->ncols; i++) free(tsv->cols[i].name);
    free(tsv->cols);
    free(tsv);
}

using sr_ptr = std::unique_ptr<bcf_srs_t, release_with<bcf_sr_destroy>>;
using file_ptr = std::unique_ptr<htsFile, release_with<hts_close>>;
using hdr_ptr = std::unique_ptr<bcf_hdr_t, release_with<bcf_hdr_destroy>>;
using rec_ptr = std::unique_ptr<bcf1_t, release_with<bcf_destroy>>;
using idx_ptr = std::unique_ptr<hts_idx_t, release_with<hts_idx_destroy>>;
using tbx_ptr = std::unique_ptr<tbx_t, release_with<tbx_destroy>>;
using itr_ptr = std::unique_ptr<hts_itr_t, release_with<hts_itr_destroy>>;
using regidx_ptr = std::unique_ptr<regidx_t, release_with<regidx_destroy>>;
using regitr_ptr = std::unique_ptr<regitr_t, release_with<regitr_destroy>>;
using tsv_ptr = std::unique_ptr<tsv_t, release_with<free_tsv>>;
using cstr_ptr = std::unique_ptr<char, release_with<free_memory>>;
// An array of names whose strings belong to a header or an index (tbx_seqnames and the like).
using names_ptr = std::unique_ptr<const char *[], release_with<free_memory>>;

// A kstring_t that frees its storage.
struct kstring {
    kstring_t s = KS_INITIALIZE;
    kstring() = default;
    kstring(const kstring &) = delete;
    kstring &operator=(const kstring &) = delete;
    ~kstring() { ks_free(&s); }
};

}  // namespace hts
