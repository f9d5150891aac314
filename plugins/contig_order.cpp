#include "contig_order.h"

#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "hts_owners.h"

namespace brelta {

namespace {

// Where in the file the records of contig tid lie: the smallest start of the chunks that a
// query from the contig's start finds, none without chunks. The contigs of an indexed file lie
// in blocks that never interleave, so any of a contig's chunks orders it as its smallest
// chunk start does; and a query over the whole contig visits every bin the index could hold
// (as costly as the reader's own seek), while one widened from the contig's start stops at
// the first records.
std::optional<uint64_t> first_chunk_start(const hts_idx_t *idx, int tid) {
    for (hts_pos_t end = hts_pos_t{1} << 14;; end *= 8) {
        hts::itr_ptr itr(hts_itr_query(idx, tid, 0, end, nullptr));
        if (itr && itr->n_off > 0) {
            uint64_t first = itr->off[0].u;
            for (int k = 1; k < itr->n_off; k++) first = std::min(first, itr->off[k].u);
            return first;
        }
        if (end > HTS_POS_MAX / 8) return std::nullopt;
    }
}

// The contigs of all inputs as small numbers, by name. No hash table, and algorithms over
// pointers: the standard library's out-of-line members would be exported from the plugin.
class contig_ids {
   public:
    explicit contig_ids(const std::vector<std::vector<std::string>> &orders) {
        for (const std::vector<std::string> &order : orders)
            for (const std::string &name : order) names_.push_back(name);
        std::string *const first = names_.data(), *const last = first + names_.size();
        std::sort(first, last);
        names_.resize(static_cast<size_t>(std::unique(first, last) - first));
    }
    size_t size() const { return names_.size(); }
    size_t id(const std::string &name) const {
        return static_cast<size_t>(std::lower_bound(names_.data(), names_.data() + names_.size(), name) -
                                   names_.data());
    }
    const std::string &name(size_t id) const { return names_[id]; }

   private:
    std::vector<std::string> names_;
};

constexpr size_t absent = SIZE_MAX;

// The first pair of contigs that inputs i and j order oppositely; rank_j gives each contig's
// position in j's order.
std::optional<order_conflict> pair_conflict(size_t i, size_t j, const std::vector<size_t> &order_i,
                                            const std::vector<size_t> &rank_j, const contig_ids &ids) {
    size_t prev = absent;
    for (size_t c : order_i) {
        if (rank_j[c] == absent) continue;
        if (prev != absent && rank_j[c] < rank_j[prev])
            return order_conflict{i, j, ids.name(prev), ids.name(c)};
        prev = c;
    }
    return std::nullopt;
}

}  // namespace

std::vector<indexed_contig> indexed_contigs(const bcf_sr_t &reader) {
    tbx_t *tbx = reader.tbx_idx;
    hts_idx_t *idx = tbx ? tbx->idx : reader.bcf_idx;
    std::vector<indexed_contig> contigs;
    if (!idx) return contigs;
    int n = 0;
    hts::names_ptr names(tbx ? tbx_seqnames(tbx, &n) : bcf_index_seqnames(idx, reader.header, &n));
    for (int k = 0; names && k < n; k++) {
        const char *name = names[static_cast<size_t>(k)];
        int tid = tbx ? tbx_name2id(tbx, name) : bcf_hdr_name2id(reader.header, name);
        if (std::optional<uint64_t> first = first_chunk_start(idx, tid)) contigs.push_back({name, *first});
    }
    return contigs;
}

std::vector<std::string> own_order(std::vector<indexed_contig> contigs) {
    // Positions sorted rather than the contigs: first offsets are distinct, and sorting
    // strings would bring in standard-library symbols that a debug build exports.
    std::vector<size_t> at(contigs.size());
    for (size_t k = 0; k < at.size(); k++) at[k] = k;
    std::sort(at.data(), at.data() + at.size(),
              [&](size_t a, size_t b) { return contigs[a].first_offset < contigs[b].first_offset; });
    std::vector<std::string> order;
    for (size_t k : at) order.push_back(std::move(contigs[k].name));
    return order;
}

contig_walk merge_orders(const std::vector<std::vector<std::string>> &names) {
    const size_t n = names.size();
    const contig_ids ids(names);
    std::vector<std::vector<size_t>> orders(n), ranks(n, std::vector<size_t>(ids.size(), absent));
    for (size_t i = 0; i < n; i++)
        for (const std::string &name : names[i]) {
            ranks[i][ids.id(name)] = orders[i].size();
            orders[i].push_back(ids.id(name));
        }
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (std::optional<order_conflict> c = pair_conflict(i, j, orders[i], ranks[j], ids))
                return {{}, c};

    contig_walk walk;
    std::vector<char> placed(ids.size(), 0);
    std::vector<size_t> next(n, 0);  // where each input's first contig not yet placed lies
    auto candidate = [&](size_t i) {
        while (next[i] < orders[i].size() && placed[orders[i][next[i]]]) next[i]++;
        return next[i] < orders[i].size() ? orders[i][next[i]] : absent;
    };
    // The first input that holds c but has another unplaced contig before it.
    auto blocker = [&](size_t c) {
        for (size_t k = 0; k < n; k++)
            if (ranks[k][c] != absent && candidate(k) != c) return k;
        return absent;
    };
    for (;;) {
        size_t stuck = absent;  // the first input with a candidate, when none is eligible
        bool progressed = false;
        for (size_t i = 0; i < n && !progressed; i++) {
            const size_t c = candidate(i);
            if (c == absent) continue;
            if (stuck == absent) stuck = i;
            if (blocker(c) != absent) continue;
            walk.contigs.push_back(ids.name(c));
            placed[c] = 1;
            progressed = true;
        }
        if (progressed) continue;
        if (stuck == absent) return walk;
        const size_t i = stuck, j = blocker(candidate(i));
        const std::string &x = ids.name(candidate(i)), &y = ids.name(candidate(j));
        walk.contigs.clear();
        walk.clash = i < j ? order_conflict{i, j, x, y} : order_conflict{j, i, y, x};
        return walk;
    }
}

std::vector<std::string> reader_contigs(const bcf_sr_t &reader) {
    int n = 0;
    hts::names_ptr names(reader.tbx_idx ? tbx_seqnames(reader.tbx_idx, &n)
                                        : bcf_hdr_seqnames(reader.header, &n));
    std::vector<std::string> contigs;
    for (int k = 0; names && k < n; k++) contigs.emplace_back(names[static_cast<size_t>(k)]);
    return contigs;
}

bool reader_walk_keeps(const std::vector<std::vector<std::string>> &reader_contigs,
                       const std::vector<std::string> &walk) {
    const contig_ids ids({walk});
    std::vector<char> seen(ids.size(), 0);
    size_t next = 0;  // the walk's contigs met so far
    for (const std::vector<std::string> &contigs : reader_contigs)
        for (const std::string &name : contigs) {
            const size_t id = ids.id(name);
            if (id == ids.size() || ids.name(id) != name || seen[id]) continue;
            seen[id] = 1;
            if (next == walk.size() || walk[next] != name) return false;
            next++;
        }
    return next == walk.size();
}

}  // namespace brelta
