// Stand-ins for what bcftools gives a plugin at load time, so that unit tests can link the
// plugin's objects without the host: a plain region index and a no-op version record.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

// Keeps regions in insertion order and answers queries by scanning all of them in turn. Each
// inserted line goes through the caller's parser, which fills the bounds and the payload. A query
// is first stored in the iterator by regidx_overlap(), then each regitr_overlap() call gives one
// hit. The payload handed out points into the index, so the index must outlive its use.
struct regidx_t {
    struct region {
        std::string chr;
        uint32_t beg, end;
        std::vector<char> payload;
    };
    regidx_parse_f parse;
    size_t payload_size;
    void *usr;
    std::vector<region> regions;
};

namespace {
struct iterator_state {
    regidx_t *idx;
    std::string chr;
    uint32_t beg, end;
    size_t next;
};
}  // namespace

extern "C" {

void bcf_hdr_append_version(bcf_hdr_t *, int, char **, const char *) {}

regidx_t *regidx_init(const char *fname, regidx_parse_f parsef, regidx_free_f, size_t payload_size,
                      void *usr) {
    if (fname) return nullptr;  // the plugin fills its index line by line
    return new regidx_t{parsef, payload_size, usr, {}};
}

void regidx_destroy(regidx_t *idx) { delete idx; }

int regidx_insert(regidx_t *idx, char *line) {
    if (!line) return 0;
    char *chr_beg, *chr_end;
    regidx_t::region reg;
    reg.payload.resize(idx->payload_size);
    // The parser's -2 is an error and is passed on as -1; its -1 means a line to skip, which
    // stores nothing and still succeeds.
    int ret = idx->parse(line, &chr_beg, &chr_end, &reg.beg, &reg.end, reg.payload.data(), idx->usr);
    if (ret == -2) return -1;
    if (ret == -1) return 0;
    // chr_end points at the last character, not past it: for chr1 the difference is 3 and the
    // length 4.
    reg.chr.assign(chr_beg, static_cast<size_t>(chr_end - chr_beg + 1));
    idx->regions.push_back(std::move(reg));
    return 0;
}

regitr_t *regitr_init(regidx_t *idx) {
    auto *itr = new regitr_t{};
    // Starting at the end makes an iterator that has had no query yet report no hit.
    itr->itr = new iterator_state{idx, {}, 0, 0, idx->regions.size()};
    return itr;
}

void regitr_destroy(regitr_t *itr) {
    delete static_cast<iterator_state *>(itr->itr);
    delete itr;
}

int regidx_overlap(regidx_t *idx, const char *chr, uint32_t beg, uint32_t end, regitr_t *itr) {
    auto *st = static_cast<iterator_state *>(itr->itr);
    *st = iterator_state{idx, chr, beg, end, 0};
    return 0;
}

int regitr_overlap(regitr_t *itr) {
    auto *st = static_cast<iterator_state *>(itr->itr);
    for (; st->next < st->idx->regions.size(); st->next++) {
        auto &reg = st->idx->regions[st->next];
        // Both ends are inclusive: a region 100-200 meets a query 200-300, as 100 <= 300 and 200
        // >= 200.
        if (reg.chr == st->chr && reg.beg <= st->end && reg.end >= st->beg) {
            itr->beg = reg.beg;
            itr->end = reg.end;
            itr->payload = reg.payload.data();
            // The return skips the loop's own increment, so without this step the next call would
            // find the same region again.
            st->next++;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
