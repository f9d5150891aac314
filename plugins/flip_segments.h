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
// The state changes with the switch rate r at any site; the regions are the stretches of the
// most likely (Viterbi) path in a state other than "none", those that its member's flip explains
// better than any other state by at least a switch's cost (where two members of a group of four
// stand against the other two, any one of them flipped explains it as well as another). Memory is bounded by
// the open stretch: the paths of all states are kept as shared segments, and those before the point where all
// of them meet are final and given out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace breltaphase {

// A stretch of the most likely path where one member is flipped.
struct flip_region {
    int group, member;        // the group as numbered by add_group(), the member within it
    int64_t first, last;      // positions of the member's first and last compared site in it
    int64_t sites, disagree;  // the member's compared sites in it, and those against the others
    double score;             // log-likelihood of the member flipped over none flipped, in it
};

// A member's running totals: at its compared sites (where its sign and the sign of the sum of
// the others' are both non-zero), their number, those where it is against the others and the
// position of the last; at its informative sites, the log-likelihood ratio of its flip over none.
struct flip_tally {
    int64_t sites = 0, disagree = 0;
    int64_t last = 0;
    double score = 0;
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
    size_t live_segments() const { return nodes_.size() - free_.size(); }

   private:
    // A segment of a path: a state from a site on, following its parent's segment.
    struct node {
        int state;                      // 0: none flipped; k: member k - 1
        int parent;                     // node index, -1 at the root
        int refs;                       // children and heads pointing to it
        int64_t first;                  // position of the state's member's first compared site, -1 before it
        int64_t start;                  // position of its first site
        std::vector<flip_tally> tally;  // every member's before its first site, where its parent ends
    };
    struct group_model {
        int n;
        bool open = false;
        std::vector<double> score;        // per state: the best path's log-likelihood ending in it
        std::vector<int> head;            // per state: the last segment of that path
        std::vector<flip_tally> tally;    // per member
        std::vector<double> wrong, seen;  // per member: expected wrong signs, informative sites (faded)
        // Per pattern of signs (member k's sign + 1 is its k-th base-3 digit), as the noise rates
        // stood when it was made: the n + 1 states' emissions, then each member's chance of a
        // wrong sign where none is flipped; remade every so many sites.
        std::vector<double> table;
        int sites_since_table = 0, table_sites = 0;
    };

    int new_node(int state, int parent, int64_t pos, const group_model &m);
    void release(int id);
    void open(group_model &m, int64_t pos);
    void emit(int g, const node &segment, const std::vector<flip_tally> &end);
    void settle(int g, group_model &m);
    void close(int g, group_model &m);
    void make_table(group_model &m, int g);
    const double *pattern_row(group_model &m, int g, const int8_t *signs);
    void set_weights(const group_model &m, int g);
    void fill_row(const group_model &m, const int8_t *signs, double *row) const;

    double switch_cost_;
    std::vector<group_model> groups_;
    std::vector<node> nodes_;
    std::vector<int> free_;
    std::vector<flip_region> regions_;
    std::vector<double> weight_, row_;  // per member, w_k = log((1 - p_k) / p_k); scratch
    std::vector<int8_t> pattern_;       // scratch of make_table()
    std::vector<int> chain_;            // scratch of settle()
};

}  // namespace breltaphase
