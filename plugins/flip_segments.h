// Flipped stretches of duplicate groups of three or more, found by a hidden Markov model per group.
//
// A group's hidden state at a site is which of its members, if any, has its allelic-shift sign
// inverted there: "none", or member k. A site's observation is the signs of the group's
// informative members (+1, -1, 0 when not informative). Under a state, each member's sign is the
// individual's unknown true sign (+ or -, equally likely), inverted for the flipped member, and
// wrong with the member's own noise rate, learnt as the sites stream past. Modelling the group
// rather than each member alone matters: where one member is flipped, its group-mates' signs
// disagree with each other as often as they agree, which a per-member model reads as evidence
// of a flip of each of them.
//
// The state changes with the switch rate r at any site, and a stretch's ends count as "none"
// beyond them (a path pays a switch to be flipped at its first site, and one to be at its last);
// the regions are the stretches of the most likely (Viterbi) path in a state other than "none",
// those that its member's flip explains better than any other state by at least a switch's cost
// (where two members of a group of four stand against the other two, any one of them flipped
// explains it as well as another). Memory is bounded by the open stretch: the paths of all states
// are kept as shared segments, and those before the point where all of them meet are final and
// given out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace breltaphase {

// A stretch of the most likely path where one member is flipped.
struct flip_region {
    int group, member;        // the group as numbered by add_group(), the member within it
    int64_t first, last;      // positions of the member's first and last compared site in it
    int64_t sites, disagree;  // the member's compared sites in it, and those against the others
    double score;             // log-likelihood of the member flipped over none flipped, in it
};

class flip_segments {
   public:
    // switch_rate: the probability of a change of state from one site to the next.
    explicit flip_segments(double switch_rate);

    // A group of this many members (three or more); returns its number, from 0.
    int add_group(int members);
    // A site of group g, at position pos: signs[k] of member k. Sites come in position order
    // within a stretch.
    void observe(int g, const int8_t *signs, int64_t pos);
    // Ends every group's stretch (a contig ends): their paths are final.
    void end_stretch();
    // The regions made final since the last take, in no set order.
    std::vector<flip_region> take_regions();

    // A member's noise rate as learnt so far.
    double noise(int g, int member) const;
    // The segments held for the open stretches: what memory grows with.
    size_t live_segments() const;

   private:
    // A log-likelihood in units of 2^-24: every value the model adds lies on that grid, so
    // integer sums are exact (as the grid's doubles were) and cheaper.
    using fixed = int64_t;

    // A member's running totals at its compared sites (where its sign and the sign of the sum
    // of the others' are both non-zero): their number, those where it is against the others,
    // the position of the last.
    struct member_count {
        int64_t sites = 0, disagree = 0, last = 0;
    };
    // A segment of a path: a state from a site on, following its parent's segment. Where it
    // starts it holds the counts of its state's member (the start of its region) and of its
    // parent's member (the end of the parent's); every member's score is in its pool.
    struct node {
        int state;      // 0: none flipped; k: member k - 1
        int parent;     // node index, -1 at the root
        int refs;       // children and heads pointing to it
        int64_t first;  // position of the state's member's first compared site, -1 before it
        int64_t start;  // position of its first site
        int64_t sites, disagree;
        member_count parent_count;
    };
    // Values handed out in runs that stay where they are: blocks of a fixed size, never moved.
    // A vector grown by doubling would leave its earlier copies in the heap, about as much again
    // as it holds.
    template <class T>
    class block_store {
       public:
        // n values, zero, side by side.
        T *take(size_t n) {
            if (n > block - used_) {
                blocks_.push_back(std::make_unique<T[]>(n > block ? n : block));
                used_ = 0;
            }
            used_ += n;
            return blocks_.back().get() + used_ - n;
        }

       private:
        static constexpr size_t block = 16384;
        std::vector<std::unique_ptr<T[]>> blocks_;
        size_t used_ = block;
    };
    // The segments of the groups of one size, each with its members' scores where it starts, by
    // index in blocks of nodes.
    struct node_pool {
        static constexpr int shift = 10, mask = (1 << shift) - 1;
        size_t members = 0;
        std::vector<std::unique_ptr<node[]>> nodes;
        std::vector<std::unique_ptr<fixed[]>> scores;
        int size = 0;
        std::vector<int> free;
        node &at(int id) { return nodes[static_cast<size_t>(id >> shift)][static_cast<size_t>(id & mask)]; }
        const node &at(int id) const {
            return nodes[static_cast<size_t>(id >> shift)][static_cast<size_t>(id & mask)];
        }
        fixed *scores_of(int id) const {
            return scores[static_cast<size_t>(id >> shift)].get() + static_cast<size_t>(id & mask) * members;
        }
    };
    // Where a segment ends: its member's counts, and every member's score.
    struct segment_end {
        member_count count;
        const fixed *scores;
    };
    // A group's model. Its arrays, in runs of the flip_segments' stores: per state (n + 1) the
    // best path's log-likelihood ending in it, then per member (n) the log-likelihood ratio of its
    // flip over none; per state the last segment of that path, then per member the weight w_k =
    // log((1 - p_k) / p_k), then, for groups small enough, per pattern of signs (member k's sign +
    // 1 is its k-th base-3 digit) two values as the noise rates stood when it was made, remade
    // every so many sites: log(1 + e^D), D the sum of s_k w_k, from which every state's emission
    // follows, and the chance that the individual's true sign is positive where none is flipped;
    // per member its counts; per member the expected wrong signs, then the informative sites
    // (both faded).
    struct group_model {
        int n;
        bool open = false;
        int best = 0;  // the state of the best score, which is 0: the others are relative to it
        int sites_since_table = 0, table_sites = 0;
        fixed *score;
        int32_t *head;
        member_count *count;
        double *wrong;
        fixed *member_score() const { return score + n + 1; }
        int32_t *weight() const { return head + n + 1; }
        int32_t *table() const { return weight() + n; }
        double *seen() const { return wrong + n; }
    };

    template <int N>
    void step(group_model &m, int g, const int8_t *signs, int64_t pos);
    template <int N>
    int32_t emissions(group_model &m, int g, const int8_t *signs, fixed *e);
    int new_node(node_pool &pool, int state, int parent, int64_t pos, const group_model &m);
    template <int N>
    void mark_start(node_pool &pool, int id, int ended, int64_t pos, const group_model &m);
    static void release(node_pool &pool, int id);
    void open(group_model &m, int64_t pos);
    void emit(int g, const group_model &m, const node_pool &pool, int id, const segment_end &end);
    static segment_end end_at(const node_pool &pool, int child);
    void settle(int g, group_model &m);
    void close(int g, group_model &m);
    void set_weights(const group_model &m, int g);
    void fill_table(const group_model &m, int g);
    void make_table(group_model &m, int g);

    fixed switch_cost_;
    std::vector<group_model> groups_;
    block_store<fixed> fixed_store_;
    block_store<int32_t> int_store_;
    block_store<member_count> count_store_;
    block_store<double> rate_store_;
    std::vector<node_pool> pools_;                    // by the groups' number of members
    std::vector<std::vector<int32_t>> first_tables_;  // by the groups' number of members: weights, table
    std::vector<flip_region> regions_;
    std::vector<fixed> emission_;  // scratch of step() for groups of no fixed size
    std::vector<int> chain_;       // scratch of settle()
};

}  // namespace breltaphase
