// Flipped stretches of duplicate groups of three or more, found by a hidden Markov model per group.
//
// A group's hidden state at a site is the set of its members whose allelic-shift sign is inverted
// there: "none", one member, or (in groups of four or more) two. A site's observation is the signs
// of the group's informative members (+1, -1, 0 when not informative). Under a state, each
// member's sign is the individual's unknown true sign (+ or -, equally likely), inverted for the
// flipped members, and wrong with the member's own noise rate, learnt as the sites stream past.
// Modelling the group rather than each member alone matters: where one member is flipped, its
// group-mates' signs disagree with each other as often as they agree, which a per-member model
// reads as evidence of a flip of each of them.
//
// As the true sign is unknown, a set of members flipped reads exactly as the rest of the group
// flipped. In a group of three, two flipped is the third flipped: the model has no state for it.
// In a group of four, two flipped is the other two: one state stands for both readings.
//
// The state changes with the switch rate r at any site, and a stretch's ends count as "none" beyond
// them (a path pays a switch to be flipped at its first site, and one to be at its last); the
// regions are the stretches of the most likely (Viterbi) path in a state other than "none", those
// that its state explains better than any other state by at least a switch's cost, a member's
// consecutive stretches (alone, then with another) taken as one. Where the group cannot tell which
// members are flipped, the stretch is undecided instead: in a group of four, a stretch of two
// members flipped (two against two); in a group of three, where members' stretches run straight
// into each other, with no site between where none is flipped, those that read as well as the other
// two members flipped and overlapping: both of a run of two, those inside a longer run (a run of
// three is two members' overlapping flips). A lone stretch of a group of three, and the first and
// last of a longer run, are taken as their members': the other two starting or ending together
// would be a coincidence. Memory is bounded by the open stretch: the paths of all states are kept
// as shared segments, and those before the point where all of them meet are final and given out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace breltaphase {

// A stretch of the most likely path where one member is flipped.
struct flip_region {
    int group, member;        // the group as numbered by add_group(), the member within it
    int64_t first, last;      // positions of the member's first and last compared site in it
    int64_t sites, disagree;  // the member's compared sites in it, and those against the others
    double score;             // log-likelihood of the member flipped over not, in it
};

// A stretch of the most likely path whose flipped members read as well as the rest of the group.
struct flip_undecided {
    int group;
    int members[2];       // the path's reading: its flipped members, the second -1 for one
    int64_t first, last;  // positions of their first and last compared site in it
};

class flip_segments {
   public:
    // switch_rate: the probability of a change of state from one site to the next.
    explicit flip_segments(double switch_rate);

    // Room for this many groups, so that adding them does not move (nor leave behind) a copy.
    void reserve(size_t groups);
    // A group of this many members (three or more); returns its number, from 0.
    int add_group(int members);
    // A site of group g, at position pos: signs[k] of member k. Sites come in position order
    // within a stretch.
    void observe(int g, const int8_t *signs, int64_t pos);
    // Ends every group's stretch (a contig ends): their paths are final.
    void end_stretch();
    // The regions made final since the last take, in no set order.
    std::vector<flip_region> take_regions();
    // The undecided stretches made final since the last take, in no set order.
    std::vector<flip_undecided> take_undecided();

    // A member's noise rate as learnt so far.
    double noise(int g, int member) const;
    // The segments held for the open stretches: what memory grows with.
    size_t live_segments() const;

   private:
    // A log-likelihood in units of 2^-24: every value the model adds lies on that grid, so
    // integer sums are exact (as the grid's doubles were) and cheaper.
    using fixed = int64_t;

    // A member's running totals at its compared sites (where its sign and the sign of the sum of
    // the others' are both non-zero), to 32 bits: their number and those where it is against the
    // others. Only their differences are read, a member's counts in a segment, exact while a
    // segment holds fewer than 2^32 compared sites; and the segments are smaller by a third.
    struct count_mark {
        uint32_t sites = 0, disagree = 0;
    };
    // A member's totals and the position of its last compared site.
    struct member_count {
        int64_t last = 0;
        count_mark at;
    };
    // The members a state inverts: state 0 none; state k from 1 to n member k - 1; above n, two.
    struct flipped_pair {
        int first, second;  // second -1 for one member
    };
    // A member of a segment's state: the position of its first compared site in it, -1 before
    // it, and its totals where the segment starts.
    struct member_start {
        int64_t first;
        count_mark at;
    };
    // A segment of a path: a state from a site on, following its parent's segment. Where it
    // starts it holds the totals of its state's member (the start of its region) and of its
    // parent's member (the end of the parent's); every state's score is in its pool, and so are
    // the same of the second member of a state of two.
    struct node {
        int state;   // as in flipped_pair
        int parent;  // node index, -1 at the root
        int refs;    // children and heads pointing to it
        member_start own;
        member_count parent_end;
    };
    struct second_member {
        member_start own;
        member_count parent_end;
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
        static constexpr size_t block = (256 << 10) / sizeof(T);  // little left over at a block's end
        std::vector<std::unique_ptr<T[]>> blocks_;
        size_t used_ = block;
    };
    // The segments of the groups of one size, each with its states' scores where it starts, and
    // its second member's values where the size has states of two, by index in blocks of nodes.
    struct node_pool {
        static constexpr int shift = 10, mask = (1 << shift) - 1;
        size_t per_node = 0;  // scores: one per state but none
        bool pairs = false;
        std::vector<std::unique_ptr<node[]>> nodes;
        std::vector<std::unique_ptr<fixed[]>> scores;
        std::vector<std::unique_ptr<second_member[]>> seconds;
        int size = 0;
        int free = -1, n_free = 0;  // the released segments, chained through their parents
        node &at(int id) { return nodes[static_cast<size_t>(id >> shift)][static_cast<size_t>(id & mask)]; }
        const node &at(int id) const {
            return nodes[static_cast<size_t>(id >> shift)][static_cast<size_t>(id & mask)];
        }
        second_member &second(int id) {
            return seconds[static_cast<size_t>(id >> shift)][static_cast<size_t>(id & mask)];
        }
        const second_member &second(int id) const {
            return seconds[static_cast<size_t>(id >> shift)][static_cast<size_t>(id & mask)];
        }
        fixed *scores_of(int id) const {
            return scores[static_cast<size_t>(id >> shift)].get() + static_cast<size_t>(id & mask) * per_node;
        }
    };
    // Where a segment ends: its members' totals, and every state's score.
    struct segment_end {
        member_count count[2];
        const fixed *scores;
    };
    // A segment of a path made final, with what its members' regions need of it.
    struct piece {
        flipped_pair flipped;
        bool confident;  // it beats every other state by a switch's cost
        // Per member: whether it has compared sites in it, and its region's values there.
        bool counted[2];
        flip_region part[2];
    };
    // A group's model. Its arrays, one after the other in one run of the flip_segments' store
    // (one pointer a group in place of four): per state the best path's log-likelihood ending in
    // it, then per state but none the log-likelihood ratio of it over none; per member the
    // expected wrong signs, then the informative sites (both faded); per member its counts; per
    // state the last segment of that path, then per member the weight w_k = log((1 - p_k) / p_k),
    // then, for groups small enough, per pattern of signs (member k's sign + 1 is its k-th base-3
    // digit) two values as the noise rates stood when it was made, remade every so many sites:
    // log(1 + e^D), D the sum of s_k w_k, from which every state's emission follows, and the
    // chance that the individual's true sign is positive where none is flipped.
    struct group_model {
        int n, states;
        int best = 0;  // the state of the best score, which is 0: the others are relative to it
        uint16_t sites_since_table = 0, table_sites = 0;
        std::byte *arrays;
    };
    // A group's arrays, found from its size: known to the compiler (N, for the unrolled steps)
    // or read from the group (0).
    struct group_arrays {
        size_t n, states;
        fixed *score;
        double *wrong;
        member_count *count;
        int32_t *head;
        fixed *state_score() const { return score + states; }
        double *seen() const { return wrong + n; }
        int32_t *weight() const { return head + states; }
        int32_t *table() const { return weight() + n; }
        bool open() const { return head[0] >= 0; }  // in a stretch: its paths have segments
    };
    template <int N = 0>
    static group_arrays arrays_of(const group_model &m);
    // The bytes of a group's scores, noise sums and members' totals, which its heads follow.
    static constexpr size_t bytes_before_head(size_t n, size_t states) {
        return sizeof(fixed) * (2 * states - 1) + sizeof(double) * 2 * n + sizeof(member_count) * n;
    }

    template <int N>
    void step(group_model &m, int g, const int8_t *signs, int64_t pos);
    template <int N>
    int32_t emissions(group_model &m, int g, const int8_t *signs, fixed *e);
    int new_node(node_pool &pool, int state, int parent, const group_model &m);
    template <int N>
    void mark_start(node_pool &pool, int id, int ended, const group_model &m);
    void mark_two_start(node_pool &pool, int id, int ended, const group_model &m);
    static void release(node_pool &pool, int id);
    void open(group_model &m);
    flipped_pair flipped_of(int n, int state) const;
    void emit(int g, const group_model &m, const node_pool &pool, int id, const segment_end &end, int next);
    void end_run(int g, const group_model &m);
    static segment_end end_at(const node_pool &pool, int child);

    void settle(int g, group_model &m);
    void close(int g, group_model &m);
    void set_weights(const group_model &m, int g);
    void fill_table(const group_model &m, int g);
    void make_table(group_model &m, int g);

    fixed switch_cost_;
    std::vector<group_model> groups_;
    block_store<std::byte> store_;                    // the groups' arrays
    std::vector<node_pool> pools_;                    // by the groups' number of members
    std::vector<std::vector<int32_t>> first_tables_;  // by the groups' number of members: weights, table
    std::vector<std::vector<flipped_pair>> pairs_;    // by the groups' number of members: the states of two
    // Per group in a run: its confident segments since "none". Few groups are in one at a time.
    std::unordered_map<int, std::vector<piece>> runs_;
    std::vector<flip_region> regions_;
    std::vector<flip_undecided> undecided_;
    std::vector<fixed> emission_;  // scratch of step() for groups of no fixed size
    std::vector<int> chain_;       // scratch of settle()
};

}  // namespace breltaphase
