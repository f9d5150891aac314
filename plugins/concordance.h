// The concordance of sample duplicates: per site, how the members of each duplicate group agree
// in the sign of their allelic shifts, which genotypes the vote turns, and the stretches where
// one member's sign runs against the rest of its group (candidate flipped regions).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "byte_vector.h"
#include "cell_map.h"
#include "duplicate_table.h"
#include "flip_segments.h"
#include "member_identity.h"
#include "pair_layout.h"
#include "site_reader.h"
#include "vote_rules.h"

namespace breltaphase {

// A member is informative at a site when it is a phased heterozygote with a non-zero shift code.
struct group_counts {
    int64_t sites = 0;        // sites where a member's input has a record
    int64_t informative = 0;  // ... with at least two informative members
    int64_t discordant = 0;   // ... among them, those where informative members differ in sign
    int64_t ties = 0;         // sites where the vote had as many positive as negative votes, and some
    int64_t turned = 0;       // genotypes of its members that the vote turned
};

// Per entry of the duplicate table: a member as listed in its group.
struct member_counts {
    int64_t informative = 0;
    // At informative sites where the signs of the group's other informative members do not sum
    // to 0: whether this member's sign is that of the sum.
    int64_t agree = 0, disagree = 0;
    int64_t turned = 0;  // genotypes of this member turned by this group's decision
};

// A member's sign agreement with the rest of its group on one contig.
struct contig_agreement {
    int entry;
    int contig;
    int64_t agree, disagree;
};

// A candidate flipped region of a member of a group of three or more: a stretch of the most
// likely path of its group's model (flip_segments) where that member is flipped.
struct candidate_region {
    int entry;
    int contig;               // index into concordance::contigs()
    int64_t first, last;      // 1-based positions of its member's first and last compared site
    int64_t sites, disagree;  // its member's compared sites in it, and those against the others
    double score;             // log-likelihood ratio of the member flipped there over none
};

// A stretch of the most likely path of a group's model where its flipped members read as well as
// the rest of the group flipped: the group cannot tell which it is, and no region is proposed.
struct undecided_region {
    int group;
    int entries[2];       // the path's reading: the flipped members' entries, the second -1 for one
    int contig;           // index into concordance::contigs()
    int64_t first, last;  // 1-based positions of their first and last compared site in it
};

// A window of a member's compared sites on one contig: --window of them, or fewer where the
// contig or the inputs end.
struct agreement_window {
    int entry;
    int contig;
    int64_t first, last;  // 1-based positions of its first and last site
    int64_t agree, disagree;
};

// A pair in no run, as the loop over them reads it: its members and its index among the pairs.
struct scattered_pair {
    int in_a, in_b, a, b;
    int pair;
};

// What the loops over the pairs read at a site: every run of pairs and every pair in no run; per
// input, where its members' phase and shift values are; shift_type: the records' shift type,
// the same in every input, or -1 for the arrays of classes and signs; whether windows are made;
// the counts.
struct pair_runs_site {
    const pair_run *runs;
    size_t n_runs;
    const scattered_pair *scattered;
    size_t n_scattered;
    const uint8_t *const *phase, *const *shift;
    int shift_type;
    bool windows;
    uint8_t *counts, *compared;
    size_t lanes;
    const uint8_t *increments;
    const int8_t *gt_classes;
    int32_t *states;
};

class concordance {
   public:
    // cells: the inputs' samples; switch_rate: the flipped-region model's rate of a change from
    // one site to the next; windows of window compared sites are made (none when window is 0).
    concordance(const cell_map &cells, const duplicate_table &dups, double switch_rate, int window);
    concordance(const concordance &) = delete;  // runs_site_ points into the others
    concordance &operator=(const concordance &) = delete;

    // Counts a site: its members' phase classes and shift signs, with those of flipped samples
    // reversed, as the engine votes with them.
    void count_site(const site &here);

    // count_site() in two steps, for a caller that fills the classes and signs itself: the
    // arrays of input i, then the site. The contig of the sites that follow, null for a
    // record on a contig its header lacks (regions then end there and none crosses it); a site
    // at 0-based position pos, has_line[i] 0 for inputs without a record here, whose arrays are
    // ignored. raw, when given, holds every input's record fields, a uniform site's without
    // flipped samples: the simple pairs' members are then read straight from the records.
    int8_t *phase_classes(int i) { return classes_.data() + cells_.first_cell(i); }
    int8_t *shift_signs(int i) { return signs_.data() + cells_.first_cell(i); }
    void enter_contig(const char *contig);
    void count_filled(int64_t pos, const int *has_line, const site_fields *raw = nullptr);
    // Ends the regions still open at the last site.
    void finish();
    // The vector unit the runs of pairs are counted with: the CPU's widest unless set.
    void use_vector_unit(vector_unit unit) { unit_ = unit; }

    int n_groups() const { return static_cast<int>(groups_.size()); }
    int group_end(int g) const { return ends_[static_cast<size_t>(g)]; }  // entries of g end here
    int entry_input(int j) const { return input_[static_cast<size_t>(j)]; }
    int entry_sample(int j) const { return sample_[static_cast<size_t>(j)]; }
    const std::vector<group_counts> &groups() const { return groups_; }
    const std::vector<member_counts> &members() const { return members_; }
    const std::vector<candidate_region> &regions() const { return regions_; }
    const std::vector<undecided_region> &undecided() const { return undecided_; }
    // Per member and contig where it was compared, in the order of the contigs, then the members.
    const std::deque<contig_agreement> &contig_agreements() const { return contig_agreements_; }
    // Once finished: whether entry j is its group's individual, and the mate whose genotypes are
    // closest to its own (-1 for none) with their counts. Regions are proposed for no member
    // that is someone else.
    identity member_identity_of(int j) const { return identities_[static_cast<size_t>(j)]; }
    int closest_mate(int j) const { return identity_.closest_mate(entry_group(j), j); }
    genotype_counts with_mate(int j, int mate) const { return identity_.with_mate(entry_group(j), j, mate); }
    const std::vector<std::string> &contigs() const { return contigs_; }
    double switch_rate() const { return switch_rate_; }
    // Whether group g has a model of its own: groups of two cannot tell which member is flipped.
    bool searched(int g) const { return model_[static_cast<size_t>(g)] >= 0; }
    int window() const { return window_; }
    bool has_pairs() const { return !pairs_.empty(); }
    bool has_other_groups() const { return !other_groups_.empty(); }
    int entry_group(int j) const { return group_[static_cast<size_t>(j)]; }
    // The windows completed since the last take, in the order completed; memory stays flat as
    // long as they are taken now and then.
    std::vector<agreement_window> take_windows() { return std::exchange(windows_, {}); }

   private:
    // How each group other than the simple pairs is counted, in their order: by table, or member by member.
    struct group_plan {
        int group, first, last;
        int model;  // its model in segments_, or -1
        int lanes;  // by table: where its counts are in tabled_counts_; -1 member by member
    };

    // The constructor's steps.
    void list_entries(const duplicate_table &dups);
    void lay_out(const duplicate_table &dups);
    void model_other_groups(const duplicate_table &dups);
    void note_member_runs();

    void fill_members(const site &here, bool raw);
    void clear_absent_inputs(const int *has_line);

    struct open_window {
        int64_t first = 0, last = 0, agree = 0, disagree = 0;
    };

    void take_regions();
    void note_contig_agreements();
    identity genotypes_say(int j) const;
    identity judge_member(int j) const;
    void review_identities();
    void judge_members();
    void observe_model(int g, int model, int first, int n, const int8_t *informative, int64_t pos);
    void end_window(int j);
    void add_to_window(int j, bool agrees, int64_t pos);
    void count_pairs(const int *has_line, bool every_input, int64_t pos, const site_fields *raw);
    void flush_pair_counts();
    void make_scattered_pair_tables();
    void fold_pairs();
    // has_line null: every input has a record here.
    void count_other_groups(int64_t pos, const int *has_line);
    // A group member by member.
    void count_group(int g, int first, int last, int64_t pos, const int *has_line);
    void count_turned();
    void plan_other_groups();
    template <int size>
    void make_group_table();
    template <int size>
    void count_tabled_group(const group_plan &p, int64_t pos, const int *has_line, bool windows);
    template <int size>
    void fold_tabled_group(const group_plan &p);
    void fold_tabled_groups();

    cell_map cells_;
    std::vector<int8_t> classes_, signs_;  // per cell: its phase class and shift sign at the site
    std::vector<int> ends_, input_, sample_, cell_, group_;
    // Per input: the samples that are members, whose classes and signs are filled, and those of
    // them in groups other than simple pairs.
    std::vector<std::vector<sample_run>> member_runs_, other_member_runs_;
    std::pair<int, int> contig_key_{-1, -1};  // the input and header id that named the contig
    // The simple pairs, the commonest groups, are counted in runs of them, without the vote's
    // bookkeeping, and added to the groups' and members' counts by finish(). Each member has a
    // single other, so they have no flipped-region model.
    // Per pair, how many sites had each of its counts (by pair_count), counted one site at a
    // time in 8-bit lanes so that a run of pairs laid out as the main plugin lays them out is
    // counted a vector of pairs at a time; added to the 64-bit totals before a lane can
    // overflow, and folded into the groups and members by finish(). Two counts at a time, pair
    // after pair: pair k's are lanes 2k and 2k + 1 of each two (pair_lane()), where a vector of
    // neighbours' values, a b a b ..., adds its members' counts in place. The tie has a lane of
    // its own and an empty one beside it.
    enum pair_count {
        inf_a,
        inf_b,
        both_agree,
        both_disagree,
        tie,
        no_count,
        turned_a,
        turned_b,
        n_pair_counts
    };
    size_t pair_lane(int count, size_t pair) const {
        return static_cast<size_t>(count / 2) * 2 * pairs_.size() + 2 * pair + static_cast<size_t>(count % 2);
    }
    static constexpr int max_recent_sites = 255;
    std::vector<simple_pair> pairs_;
    std::vector<pair_run> pair_runs_;  // of two pairs or more
    std::vector<scattered_pair> scattered_pairs_;
    std::vector<int> window_order_;       // the pairs by group
    std::vector<uint8_t> recent_counts_;  // per count, per pair: since the last flush
    std::vector<int64_t> pair_totals_;    // the same, per count and pair, over all sites flushed
    int recent_sites_ = 0;
    // Per pair, at the current site when windows are made: 0 when not both members are
    // informative, 1 when their signs agree, 2 when they differ.
    std::vector<uint8_t> compared_now_;
    // Per input at the current site, where its runs' members are read: the records' values
    // (8-bit GT, shift of one integer width) or the arrays of classes and signs.
    std::vector<const uint8_t *> phase_at_, shift_at_;
    pair_runs_site runs_site_{};  // made once the others are sized
    vector_unit unit_;
    // For the pairs in no run: per state of a pair (27, 9, 3 and 1 times each member's sign and
    // phase class + 1), its counts' increments and its comparison.
    std::vector<uint8_t> scattered_increments_;
    std::vector<int32_t> scattered_states_;  // per scattered pair and state, its sites in that state
    // Per pair: sites where only some inputs had a record and one of its did.
    std::vector<int64_t> pair_sites_;
    int64_t full_sites_ = 0;               // sites where every input had a record
    std::vector<int> other_groups_;        // every other group, counted one by one
    std::vector<group_plan> group_plans_;  // per other group, in their order
    // Groups of three and four whose members are in no other entry are counted by table: a
    // member's sign and phase class (9 values) make a digit of its group's state, whose entry in
    // the table of its size holds the counts it adds, 0 or 1 each, and what the windows and the
    // model read. The counts of each group wait in 8-bit lanes, added to the 64-bit totals before
    // one can overflow. Groups of five have 9^5 states, a table beyond the caches.
    template <int size>
    struct group_state {
        // The lanes: per member its informative, agree, disagree and turned counts, then the
        // group's informative, discordant and tie counts; whole vectors of 16.
        static constexpr int informative = 0, agree = size, disagree = 2 * size, turned = 3 * size,
                             group_informative = 4 * size, discordant = 4 * size + 1, tie = 4 * size + 2,
                             n_lanes = (tie + 16) / 16 * 16;
        static constexpr size_t members = size;
        alignas(16) uint8_t lanes[static_cast<size_t>(n_lanes)];
        int8_t signs[members];        // each member's sign where informative, else 0
        bool observed;                // two or more members informative: the model's site
        bool compared;                // some member compared with the others, for the windows
        uint8_t comparison[members];  // 0 not compared, 1 agrees, 2 disagrees
    };
    std::vector<group_state<3>> threes_table_;
    std::vector<group_state<4>> fours_table_;
    template <int size>
    std::vector<group_state<size>> &table_of() {
        if constexpr (size == 3)
            return threes_table_;
        else
            return fours_table_;
    }
    std::vector<uint8_t> tabled_counts_;  // per tabled group, its lanes
    int tabled_sites_ = 0;                // sites in the lanes
    int64_t tabled_full_sites_ = 0;       // ... of them, where every input had a record
    std::vector<int> member_cells_;       // every cell in several entries of other groups, once
    std::vector<char> sole_entry_;        // per entry: whether it is its cell's only one in other groups
    std::vector<int8_t> turn_;            // per cell: the last non-zero decision of its groups
    std::vector<int> turn_entry_;         // per cell: the first entry of it in that group
    std::vector<int8_t> informative_;     // per entry at the current site: its sign, 0 when not informative
    std::vector<open_window> open_windows_;  // per entry, when windows are made
    std::vector<agreement_window> windows_;
    std::vector<group_counts> groups_;
    std::vector<member_counts> members_;
    flip_segments segments_;
    std::vector<int> model_;     // per group: its model in segments_, -1 for groups of two
    std::vector<int> modelled_;  // per model: its group
    std::vector<candidate_region> regions_;
    std::vector<undecided_region> undecided_;
    // Whether each member is its group's individual: the genotypes' evidence, and the signs'
    // in members_. While the sites stream past, a member of a modelled group whose genotypes so
    // far show it to be someone else is read by the model as never informative; the verdict
    // that counts is the whole run's, of both.
    breltaphase::member_identity identity_;
    static constexpr int review_sites = 1024;
    int sites_since_review_ = 0;
    std::vector<char> masked_;          // per entry
    std::vector<int> masked_in_group_;  // per group: its masked members
    std::vector<int8_t> model_signs_;   // scratch of observe_model()
    std::vector<identity> identities_;  // per entry, once finished
    // Per contig: members' sign agreement there; per entry its totals when the contig began.
    // In blocks that are never moved: a vector grown by doubling would at its last growth hold
    // about three times what it keeps, a member's row a contig at biobank scale.
    std::deque<contig_agreement> contig_agreements_;
    std::vector<std::pair<int64_t, int64_t>> agreement_before_;
    std::vector<std::string> contigs_;
    int contig_ = -1;  // index of the current contig, -1 before the first site or on a nameless one
    double switch_rate_;
    int window_;
};

}  // namespace breltaphase
