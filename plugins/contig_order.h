// The order in which several indexed inputs are walked, contig by contig, so that every output
// keeps its input's own record order.
//
// An input's own contig order: the contigs that hold records in the input, in the order of the
// position in the file of each contig's first record, read from the index as the smallest
// chunk start (virtual file offset) among the contig's indexed chunks.
//
// The walk merges every input's own order. Each input's order is kept; contigs that only some
// inputs hold are placed where those inputs place them; ties go to the earlier input. Where two
// inputs order two shared contigs oppositely, no walk can keep both and there is none.
#pragma once

#include <htslib/synced_bcf_reader.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelta {

// A contig that holds records, and where in the file they lie: a virtual file offset that
// orders the contigs of one file as the positions of their first records.
struct indexed_contig {
    std::string name;
    uint64_t first_offset;
};

// The contigs that hold records in an indexed reader, in the index's order of contigs.
std::vector<indexed_contig> indexed_contigs(const bcf_sr_t &reader);

// The input's own contig order.
std::vector<std::string> own_order(std::vector<indexed_contig> contigs);

// Inputs `first` < `second` (input indexes) that order the contigs `before` and `after`
// differently; `before` comes first in the order of the input `first`.
struct order_conflict {
    size_t first, second;
    std::string before, after;
};

struct contig_walk {
    std::vector<std::string> contigs;     // the walk, when there is no conflict
    std::optional<order_conflict> clash;  // why there is no walk
};

// The merge of the inputs' own orders, or the conflict found. Every pair of inputs (i, j),
// i < j, is checked first, in the order (0,1), (0,2), ..., (1,2), ...: the contigs of i that j
// also holds, taken in i's order, must come in j's order too; the first that comes before the
// previous one in j's order is a conflict of the two. Then the merge places, over and over,
// the first eligible candidate, the candidate of an input being its first contig not yet
// placed, eligible when it is also the first not-yet-placed contig of every input that holds
// it. When none is (a cycle through three or more inputs), the first candidate X (of input i)
// and the first input j that holds X but has another unplaced contig Y, its first, before it,
// are the conflict: the earlier of i and j first, the contigs in that input's order (X then Y
// when i < j, else Y then X).
contig_walk merge_orders(const std::vector<std::vector<std::string>> &orders);

// The contigs the synced reader walks by itself for one indexed reader: a VCF.gz's in its
// index's order, a BCF's in its header's order, whether they hold records or not.
std::vector<std::string> reader_contigs(const bcf_sr_t &reader);

// Whether the synced reader's own walk over several readers (the contigs of the first, then
// those that each later one adds) visits the contigs of walk in walk's order.
bool reader_walk_keeps(const std::vector<std::vector<std::string>> &reader_contigs,
                       const std::vector<std::string> &walk);

}  // namespace brelta
