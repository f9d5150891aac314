#include "concordance.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "byte_steps.h"

namespace breltaphase {

namespace {

// A run's pairs are counted in blocks of this many, which the loops take without tails: its last,
// partial block from copies of its members' values padded with zeros. Zeros are no informative
// member's values and add nothing; their lanes, past the run's end, are those of later runs and
// scattered pairs (whose comparisons are written after) or the padding of the counts and comparisons.
constexpr int pair_block = 32;

// The phase class of every 8-bit genotype.
constexpr auto phase_class_table =
    genotype_table<int8_t>([](int8_t gt0, int8_t gt1) { return phase_class(gt0, gt1); });

}  // namespace

concordance::concordance(const cell_map &cells, const duplicate_table &dups, double switch_rate, int window)
    : cells_(cells),
      unit_(vector_unit::base),
      segments_(switch_rate),
      switch_rate_(switch_rate),
      window_(window) {
    const auto n_cells = static_cast<size_t>(cells.n_cells());
    classes_.assign(n_cells, 0);
    signs_.assign(n_cells, 0);
    turn_.assign(n_cells, 0);
    turn_entry_.assign(n_cells, -1);
    list_entries(dups);
    lay_out(dups);
    model_other_groups(dups);
    plan_other_groups();
    note_member_runs();

    const size_t n_entries = input_.size(), n_pairs = pairs_.size();
    recent_counts_.assign(n_pairs * n_pair_counts + 2 * pair_block, 0);
    pair_totals_.assign(n_pairs * n_pair_counts, 0);
    compared_now_.assign(n_pairs + pair_block, 0);
    pair_sites_.assign(n_pairs, 0);
    phase_at_.resize(static_cast<size_t>(cells.n_inputs()));
    shift_at_.resize(static_cast<size_t>(cells.n_inputs()));
    unit_ = supported_vector_units().back();
    make_scattered_pair_tables();
    informative_.assign(n_entries, 0);
    if (window_) open_windows_.resize(n_entries);
    groups_.resize(static_cast<size_t>(dups.n_idxs));
    members_.resize(n_entries);
    identity_ = breltaphase::member_identity(ends_, input_, sample_);
    masked_.assign(n_entries, 0);
    masked_in_group_.assign(static_cast<size_t>(dups.n_idxs), 0);
    model_signs_.assign(n_entries, 0);
    agreement_before_.assign(n_entries, {0, 0});
    runs_site_ = {pair_runs_.data(),
                  pair_runs_.size(),
                  scattered_pairs_.data(),
                  scattered_pairs_.size(),
                  phase_at_.data(),
                  shift_at_.data(),
                  -1,
                  false,
                  recent_counts_.data(),
                  compared_now_.data(),
                  n_pairs,
                  scattered_increments_.data(),
                  phase_class_table.data(),
                  scattered_states_.data()};
}

// Per entry of the duplicate table: its input, sample, cell and group.
void concordance::list_entries(const duplicate_table &dups) {
    ends_.assign(dups.idxs, dups.idxs + dups.n_idxs);
    // Sized once: grown by doubling, they would hold up to twice as much at biobank scale.
    const auto n_entries = static_cast<size_t>(dups.n_idxs ? dups.idxs[dups.n_idxs - 1] : 0);
    for (std::vector<int> *v : {&input_, &sample_, &cell_, &group_}) v->reserve(n_entries);
    for (int g = 0, j = 0; g < dups.n_idxs; g++)
        for (; j < dups.idxs[g]; j++) {
            input_.push_back(dups.hdr_ids[j]);
            sample_.push_back(dups.smpl_ids[j]);
            cell_.push_back(cells_.cell(dups.hdr_ids[j], dups.smpl_ids[j]));
            group_.push_back(g);
        }
}

// The simple pairs, their runs and the pairs in no run, and the other groups; with windows, the
// order in which pairs end theirs: that of their groups, as the others end them.
void concordance::lay_out(const duplicate_table &dups) {
    // A run of one pair costs more in the vector loop's set-up than as a scattered pair.
    pair_layout layout = lay_out_pairs(dups, cells_, 2);
    pairs_ = std::move(layout.pairs);
    pair_runs_ = std::move(layout.runs);
    for (int k : layout.scattered) {
        const simple_pair &p = pairs_[static_cast<size_t>(k)];
        scattered_pairs_.push_back({p.in_a, p.in_b, p.a, p.b, k});
    }
    other_groups_ = std::move(layout.groups);
    if (!window_) return;
    std::vector<int> pair_of_group(static_cast<size_t>(dups.n_idxs), -1);
    for (size_t k = 0; k < pairs_.size(); k++)
        pair_of_group[static_cast<size_t>(pairs_[k].group)] = static_cast<int>(k);
    for (int k : pair_of_group)
        if (k >= 0) window_order_.push_back(k);
}

// The other groups' flipped-region models (groups of three or more), and per entry whether it is
// its cell's only one among them; the cells of several entries are listed once.
void concordance::model_other_groups(const duplicate_table &dups) {
    const auto entries = [&](int g) { return std::pair(g ? dups.idxs[g - 1] : 0, dups.idxs[g]); };
    std::vector<int> entries_of(static_cast<size_t>(cells_.n_cells()), 0);
    model_.resize(static_cast<size_t>(dups.n_idxs), -1);
    const auto modelled =
        static_cast<size_t>(std::count_if(other_groups_.begin(), other_groups_.end(), [&](int g) {
            const auto [first, last] = entries(g);
            return last - first >= 3;
        }));
    modelled_.reserve(modelled);
    segments_.reserve(modelled);
    for (int g : other_groups_) {
        const auto [first, last] = entries(g);
        if (last - first >= 3) {
            model_[static_cast<size_t>(g)] = segments_.add_group(last - first);
            modelled_.push_back(g);
        }
        for (int j = first; j < last; j++) entries_of[static_cast<size_t>(cell_[static_cast<size_t>(j)])]++;
    }
    sole_entry_.assign(input_.size(), 0);
    std::vector<char> listed(static_cast<size_t>(cells_.n_cells()), 0);
    for (int g : other_groups_) {
        const auto [first, last] = entries(g);
        for (int j = first; j < last; j++) {
            const auto cell = static_cast<size_t>(cell_[static_cast<size_t>(j)]);
            if (entries_of[cell] == 1)
                sole_entry_[static_cast<size_t>(j)] = 1;
            else if (!std::exchange(listed[cell], char{1}))
                member_cells_.push_back(static_cast<int>(cell));
        }
    }
}

namespace {

// A member's digit of its group's state, from its shift sign and phase class (each -1, 0 or 1).
constexpr int member_states = 9;
constexpr int member_state(int sign, int phase_class) { return 3 * (sign + 1) + phase_class + 1; }

}  // namespace

// How the other groups are counted: by table those of three and four whose members are in no
// other entry (a member of several takes its last group's decision, which no one group's state
// holds), the others member by member.
void concordance::plan_other_groups() {
    size_t lanes = 0;
    bool threes = false, fours = false;
    group_plans_.reserve(other_groups_.size());
    for (int g : other_groups_) {
        const int first = g ? ends_[static_cast<size_t>(g) - 1] : 0, last = ends_[static_cast<size_t>(g)];
        bool tabled = fast_paths && (last - first == 3 || last - first == 4);
        for (int j = first; j < last; j++) tabled &= sole_entry_[static_cast<size_t>(j)] != 0;
        group_plans_.push_back(
            {g, first, last, model_[static_cast<size_t>(g)], tabled ? static_cast<int>(lanes) : -1});
        if (!tabled) continue;
        threes |= last - first == 3;
        fours |= last - first == 4;
        lanes += last - first == 3 ? group_state<3>::n_lanes : group_state<4>::n_lanes;
    }
    tabled_counts_.assign(lanes, 0);
    if (threes) make_group_table<3>();
    if (fours) make_group_table<4>();
}

// Per state of a group of the size, what count_group() counts of it.
template <int size>
void concordance::make_group_table() {
    using state_entry = group_state<size>;
    int n_states = 1;
    for (int k = 0; k < size; k++) n_states *= member_states;
    std::vector<state_entry> &table = table_of<size>();
    table.assign(static_cast<size_t>(n_states), {});
    for (int state = 0; state < n_states; state++) {
        int8_t sign[state_entry::members], phase[state_entry::members];
        for (int k = size - 1, rest = state; k >= 0; k--, rest /= member_states) {
            sign[k] = static_cast<int8_t>(rest % member_states / 3 - 1);
            phase[k] = static_cast<int8_t>(rest % 3 - 1);
        }
        state_entry &e = table[static_cast<size_t>(state)];
        int over = 0, under = 0, n_informative = 0, n_positive = 0, informative_sum = 0;
        for (int k = 0; k < size; k++) {
            const int8_t v = phase[k] != 0 ? sign[k] : 0;
            e.signs[k] = v;
            over += sign[k] > 0;
            under += sign[k] < 0;
            n_informative += v != 0;
            n_positive += v > 0;
            informative_sum += v;
        }
        e.observed = n_informative >= 2;
        e.lanes[state_entry::group_informative] = e.observed;
        e.lanes[state_entry::discordant] = e.observed && n_positive != 0 && n_positive != n_informative;
        e.lanes[state_entry::tie] = is_tie(over - under, over > 0);
        const int8_t decision = decision_of(over - under);
        for (int k = 0; k < size; k++) {
            e.lanes[state_entry::turned + k] = turned_by(phase[k], decision);
            const int v = e.signs[k];
            if (!v) continue;
            e.lanes[state_entry::informative + k] = 1;
            const int others = informative_sum - v;
            if (!others) continue;
            const bool agrees = sign_of(others) == v;
            e.lanes[(agrees ? state_entry::agree : state_entry::disagree) + k] = 1;
            e.comparison[k] = agrees ? 1 : 2;
            e.compared = true;
        }
    }
}

namespace {

// Runs apart by fewer samples than this are filled as one: the members' values are read a vector
// of samples at a time, and the samples between them cost less than a run's start.
constexpr int run_gap = 32;

std::vector<sample_run> close_gaps(std::vector<sample_run> runs) {
    std::vector<sample_run> closed;
    for (const sample_run &r : runs)
        if (!closed.empty() && r.begin - closed.back().end < run_gap)
            closed.back().end = r.end;
        else
            closed.push_back(r);
    return closed;
}

}  // namespace

// Per input, the runs of its members, and of those in groups other than simple pairs, with the
// short gaps between them closed.
void concordance::note_member_runs() {
    for (int i = 0; i < cells_.n_inputs(); i++) {
        const int nsmpl = cells_.n_samples(i);
        std::vector<char> is_member(static_cast<size_t>(nsmpl), 0);
        for (size_t j = 0; j < input_.size(); j++)
            if (input_[j] == i) is_member[static_cast<size_t>(sample_[j])] = 1;
        member_runs_.push_back(close_gaps(runs_of(is_member.data(), nsmpl)));
        for (const simple_pair &p : pairs_) {
            if (p.in_a == i) is_member[static_cast<size_t>(p.a)] = 0;
            if (p.in_b == i) is_member[static_cast<size_t>(p.b)] = 0;
        }
        other_member_runs_.push_back(close_gaps(runs_of(is_member.data(), nsmpl)));
    }
}

// The regions and undecided stretches made final since the last take lie on the current contig.
void concordance::take_regions() {
    const auto first_entry = [&](int model) {
        const int g = modelled_[static_cast<size_t>(model)];
        return std::pair(g, g ? ends_[static_cast<size_t>(g) - 1] : 0);
    };
    for (const flip_region &r : segments_.take_regions())
        regions_.push_back(
            {first_entry(r.group).second + r.member, contig_, r.first, r.last, r.sites, r.disagree, r.score});
    for (const flip_undecided &u : segments_.take_undecided()) {
        const auto [g, first] = first_entry(u.group);
        const int second = u.members[1] < 0 ? -1 : first + u.members[1];
        undecided_.push_back({g, {first + u.members[0], second}, contig_, u.first, u.last});
    }
}

void concordance::end_window(int j) {
    open_window &w = open_windows_[static_cast<size_t>(j)];
    if (w.agree + w.disagree) windows_.push_back({j, contig_, w.first, w.last, w.agree, w.disagree});
    w = {};
}

void concordance::enter_contig(const char *contig) {
    if (contig && contig_ >= 0 && contigs_[static_cast<size_t>(contig_)] == contig) return;
    segments_.end_stretch();
    take_regions();
    note_contig_agreements();
    if (window_)
        for (int j = 0; j < static_cast<int>(open_windows_.size()); j++) end_window(j);
    if (!contig) {
        contig_ = -1;
        return;
    }
    auto known = std::find(contigs_.begin(), contigs_.end(), contig);
    contig_ = static_cast<int>(known - contigs_.begin());
    if (known == contigs_.end()) contigs_.emplace_back(contig);
}

// The members' agreement on the contig that ends, from their totals: the pairs' are folded in.
void concordance::note_contig_agreements() {
    fold_pairs();
    fold_tabled_groups();
    for (size_t j = 0; j < members_.size(); j++) {
        const member_counts &m = members_[j];
        auto &[agree, disagree] = agreement_before_[j];
        if (contig_ >= 0 && (m.agree != agree || m.disagree != disagree))
            contig_agreements_.push_back(
                {static_cast<int>(j), contig_, m.agree - agree, m.disagree - disagree});
        agree = m.agree;
        disagree = m.disagree;
    }
}

identity concordance::genotypes_say(int j) const {
    const int mate = closest_mate(j);
    return mate < 0 ? identity::unknown : genotype_identity(with_mate(j, mate));
}

identity concordance::judge_member(int j) const {
    const member_counts &m = members_[static_cast<size_t>(j)];
    return combined_identity(sign_identity(m.agree, m.disagree), genotypes_say(j));
}

// The modelled groups' members as their genotypes so far show them. Not their signs: part of a
// run, a member flipped over a stretch agrees with the others as if by chance, and left out of
// the model there its stretch would never end.
void concordance::review_identities() {
    sites_since_review_ = 0;
    for (int g : modelled_) {
        const int first = g ? ends_[static_cast<size_t>(g) - 1] : 0, last = ends_[static_cast<size_t>(g)];
        int masked = 0;
        for (int j = first; j < last; j++) {
            masked_[static_cast<size_t>(j)] = genotypes_say(j) == identity::other;
            masked += masked_[static_cast<size_t>(j)];
        }
        masked_in_group_[static_cast<size_t>(g)] = masked;
    }
}

// The whole run's verdicts; no region is proposed for a member that is someone else.
void concordance::judge_members() {
    identities_.resize(members_.size());
    for (size_t j = 0; j < members_.size(); j++) identities_[j] = judge_member(static_cast<int>(j));
    std::erase_if(regions_, [&](const candidate_region &r) {
        return identities_[static_cast<size_t>(r.entry)] == identity::other;
    });
}

// A member that is someone else is read by the model as one that is never informative.
void concordance::observe_model(int g, int model, int first, int n, const int8_t *informative, int64_t pos) {
    if (!masked_in_group_[static_cast<size_t>(g)]) {
        segments_.observe(model, informative, pos);
        return;
    }
    int8_t *const signs = model_signs_.data();
    int n_informative = 0;
    for (int k = 0; k < n; k++) {
        signs[k] = masked_[static_cast<size_t>(first + k)] ? int8_t{0} : informative[k];
        n_informative += signs[k] != 0;
    }
    if (n_informative >= 2) segments_.observe(model, signs, pos);
}

void concordance::add_to_window(int j, bool agrees, int64_t pos) {
    open_window &w = open_windows_[static_cast<size_t>(j)];
    if (!(w.agree + w.disagree)) w.first = pos;
    w.last = pos;
    (agrees ? w.agree : w.disagree)++;
    if (w.agree + w.disagree == window_) end_window(j);
}

namespace {

constexpr size_t n_scattered_counts = 8,
                 scattered_state_bytes = 10;  // the counts' lanes, the comparison, even
constexpr size_t scattered_states = 81;

// Where a member's shift sign (1, 0, -1) and phase class (1 lower allele first, -1 higher, 0
// not a phased heterozygote) are read: the arrays of them, one byte per member each, or the
// records' values, an 8-bit genotype and a shift of width T (missing and vector-end are 0).
// Selections and arithmetic on bytes, so that loops over them vectorise at full width.
struct sign_arrays {
    static constexpr size_t phase_bytes = 1, shift_bytes = 1;
    [[gnu::always_inline]] static int8_t sign(const int8_t *shift) { return *shift; }
    [[gnu::always_inline]] static int8_t phase_class(const int8_t *phase) { return *phase; }
    [[gnu::always_inline]] static int8_t phase_class(const int8_t *phase, const int8_t *) {
        return phase_class(phase);
    }
};

template <typename T>
struct record_values {
    using shift_value = T;
    static constexpr size_t phase_bytes = 2, shift_bytes = sizeof(T);
    // shift_sign(), in one access: gcc vectorises a second one with a gap.
    [[gnu::always_inline]] static int8_t sign(const int8_t *shift) {
        T v;
        memcpy(&v, shift, sizeof v);
        return shift_sign(v);
    }
    [[gnu::always_inline]] static int8_t phase_class(const int8_t *phase) {
        return breltaphase::phase_class(phase[0], phase[1]);
    }
    // By a table of every genotype's two bytes read as one little-endian 16-bit number.
    [[gnu::always_inline]] static int8_t phase_class(const int8_t *phase, const int8_t *classes) {
        uint16_t gt;
        memcpy(&gt, phase, sizeof gt);
        return classes[gt];
    }
};

[[gnu::always_inline]] inline void add_both(uint16_t &counts, bool first, bool second) {
    counts = static_cast<uint16_t>(counts + (first | second << 8));
}

// Where a run's members are: the two inputs' phase and shift values at the run's first pair.
struct run_members {
    const int8_t *phase_a, *phase_b, *shift_a, *shift_b;
};

// Adds the current site to the counts of n pairs, pair k of members k * stride on each side;
// counts holds the first pair's lanes of each two counts, 2 * lanes apart (see pair_count).
// compared, when windows are made, gets each pair's comparison.
template <int stride, typename Source, bool windows>
[[gnu::always_inline]] inline void count_pair_run(const run_members &m, uint8_t *__restrict counts,
                                                  size_t lanes, uint8_t *__restrict compared, int n) {
    // Each pair's two lanes of two counts as one little-endian 16-bit number, to which both add
    // at once: the first lane never carries into the second, as lanes are flushed before they
    // overflow.
    typedef uint16_t lane_pair __attribute__((may_alias));
    lane_pair *__restrict inf = reinterpret_cast<lane_pair *>(counts),
                          *__restrict agreement = reinterpret_cast<lane_pair *>(counts + 2 * lanes),
                          *__restrict tie = reinterpret_cast<lane_pair *>(counts + 4 * lanes),
                          *__restrict turned = reinterpret_cast<lane_pair *>(counts + 6 * lanes);
    // A run of stride 2 is of neighbours (b = a + 1): b's values read next to a's make one group of
    // accesses without gaps, which gcc vectorises without a scalar last iteration.
    const int8_t *phase_b = stride == 2 ? m.phase_a + Source::phase_bytes : m.phase_b,
                 *shift_b = stride == 2 ? m.shift_a + Source::shift_bytes : m.shift_b;
    // The counts, the comparisons and the records' values never overlap.
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#else
#pragma GCC ivdep
#endif
    for (int k = 0; k < n; k++) {
        const auto at = static_cast<size_t>(stride * k);
        const int8_t a = Source::sign(m.shift_a + Source::shift_bytes * at),
                     b = Source::sign(shift_b + Source::shift_bytes * at);
        const int8_t pa = Source::phase_class(m.phase_a + Source::phase_bytes * at),
                     pb = Source::phase_class(phase_b + Source::phase_bytes * at);
        const int8_t sum = static_cast<int8_t>(a + b);
        const int8_t decision = decision_of(sum);
        const bool inf_a = (pa != 0) & (a != 0), inf_b = (pb != 0) & (b != 0), both = inf_a & inf_b,
                   same = a == b;
        add_both(inf[k], inf_a, inf_b);
        add_both(agreement[k], both & same, both & !same);
        add_both(tie[k], is_tie(sum, a != 0), false);
        add_both(turned[k], turned_by(pa, decision), turned_by(pb, decision));
        if constexpr (windows) compared[k] = both ? (same ? 1 : 2) : 0;
    }
}

template <typename V, bool skips>
[[gnu::always_inline]] inline void add_counted(uint8_t *counts, typename V::type x, typename V::type kept) {
    V::store(counts, V::add8(V::load(counts), skips ? V::and_(x, kept) : x));
}

// count_pair_run() by hand for runs of neighbours with 8-bit genotypes, shifts of type T: a vector of
// shifts holds its pairs' members side by side, a b a b ..., so each member's counts come from its
// own byte and the pair's from it and the other's, swapped in; they add, as they lie, to the
// lanes of each two counts (see pair_count). n is a multiple of the vector's bytes; with skipped,
// the first `skipped` of a block of pair_block pairs are compared but not counted.
template <typename V, typename T, bool windows, bool skips = false>
[[gnu::always_inline]] inline void count_neighbour_pairs(const run_members &m, uint8_t *counts, size_t lanes,
                                                         uint8_t *compared, int n, int skipped = 0) {
    // Read at 2 * (pair_block - skipped) + j: all ones from member j = 2 * skipped on.
    alignas(64) static constexpr uint8_t counted_from[4 * pair_block] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    using U = typename V::type;
    const U one = V::bytes_of(1);
    const U second = V::lanes_of(static_cast<int16_t>(0xff00));
    for (int k = 0; k < n; k += V::bytes) {
        const int8_t *gt = m.phase_a + 4 * static_cast<size_t>(k);
        const int8_t *shift = m.shift_a + 2 * sizeof(T) * static_cast<size_t>(k);
        U agreements[2];
        for (int h = 0; h < 2; h++) {
            const U phase =
                phase_classes<V>(V::load(gt + 2 * h * V::bytes), V::load(gt + (2 * h + 1) * V::bytes));
            const U sign = shift_signs<V, T>(shift + sizeof(T) * static_cast<size_t>(h * V::bytes)),
                    other = V::swap_bytes(sign);
            const U counted = V::and_(sign, one);
            const U informative = V::and_(phase, counted);  // 1 or 0: classes and signs are 1, 0 or -1
            const U both = V::and_(informative, V::swap_bytes(informative));
            // 1 in a pair's first byte where both agree, in its second where they differ.
            const U agreement = V::and_(both, V::xor_(V::eq8(sign, other), second));
            const U tied = tied_signs<V>(sign, other), tie = V::and_(tied, one);
            const U decision = pair_decisions<V>(sign, other, tied);
            const U turned = V::and_(turned_classes<V>(phase, decision), one);
            const size_t at = 2 * static_cast<size_t>(k) + static_cast<size_t>(h * V::bytes);
            const U kept = skips ? V::load(counted_from + 2 * (pair_block - skipped) + at) : V::bytes_of(-1);
            add_counted<V, skips>(counts + at, informative, kept);
            add_counted<V, skips>(counts + at + 2 * lanes, agreement, kept);
            add_counted<V, skips>(counts + at + 4 * lanes, tie, kept);
            add_counted<V, skips>(counts + at + 6 * lanes, turned, kept);
            agreements[h] = agreement;
        }
        if constexpr (windows) {  // per pair: 1 where both agree, 2 where they differ, else 0
            U agree, differ;
            V::split_bytes(agreements[0], agreements[1], agree, differ);
            V::store(compared + k, V::for_unpack(V::or_(agree, V::add8(differ, differ))));
        }
    }
}

template <typename V, int stride, typename Source, bool windows>
[[gnu::always_inline]] inline void count_run_blocks(const pair_run &run, const run_members &m,
                                                    uint8_t *counts, size_t lanes, uint8_t *compared) {
    constexpr size_t phase_step = stride * Source::phase_bytes, shift_step = stride * Source::shift_bytes;
    const auto moved = [&](size_t k) {
        return run_members{m.phase_a + phase_step * k, m.phase_b + phase_step * k, m.shift_a + shift_step * k,
                           m.shift_b + shift_step * k};
    };
    const int tail = static_cast<int>(static_cast<unsigned>(run.n) % pair_block), whole = run.n - tail;
    // Neighbours' last block ends where the run does, its pairs of the block before skipped.
    constexpr bool neighbours = stride == 2 && !std::is_same_v<Source, sign_arrays>;
    if constexpr (neighbours)
        if (whole) {
            count_neighbour_pairs<V, typename Source::shift_value, windows>(m, counts, lanes, compared,
                                                                            whole);
            const int last = run.n - pair_block;
            if (tail)
                count_neighbour_pairs<V, typename Source::shift_value, windows, true>(
                    moved(static_cast<size_t>(last)), counts + 2 * last, lanes, compared + last, pair_block,
                    pair_block - tail);
            return;
        }
    const run_members from = moved(static_cast<size_t>(whole));
    // From a's first to b's last with neighbours, else from each side's first to its last.
    const auto samples_a = static_cast<size_t>(stride * tail),
               samples_b = static_cast<size_t>(stride * (tail - 1) + 1);
    alignas(32) int8_t phase_a[pair_block * phase_step] = {}, phase_b[pair_block * phase_step] = {},
                                            shift_a[pair_block * shift_step] = {},
                                            shift_b[pair_block * shift_step] = {};
    if (tail) {
        memcpy(phase_a, from.phase_a, Source::phase_bytes * (stride == 2 ? samples_a : samples_b));
        memcpy(shift_a, from.shift_a, Source::shift_bytes * (stride == 2 ? samples_a : samples_b));
        if constexpr (stride != 2) {
            memcpy(phase_b, from.phase_b, Source::phase_bytes * samples_b);
            memcpy(shift_b, from.shift_b, Source::shift_bytes * samples_b);
        }
    }
    // The whole blocks, then the padded one, through one copy of the loop.
    const run_members parts[2] = {m, {phase_a, phase_b, shift_a, shift_b}};
    const int offsets[2] = {0, whole}, sizes[2] = {whole, tail ? pair_block : 0};
#pragma GCC unroll 1
    for (int p = 0; p < 2; p++)
        if constexpr (neighbours)
            count_neighbour_pairs<V, typename Source::shift_value, windows>(
                parts[p], counts + 2 * offsets[p], lanes, compared + offsets[p], sizes[p]);
        else
            count_pair_run<stride, Source, windows>(parts[p], counts + 2 * offsets[p], lanes,
                                                    compared + offsets[p], sizes[p]);
}

template <typename V, typename Source, bool windows>
[[gnu::always_inline]] inline void count_one_run(const pair_run &run, const run_members &m, uint8_t *counts,
                                                 size_t lanes, uint8_t *compared) {
    if (run.stride == 2)
        count_run_blocks<V, 2, Source, windows>(run, m, counts, lanes, compared);
    else
        count_run_blocks<V, 1, Source, windows>(run, m, counts, lanes, compared);
}

template <typename Source>
[[gnu::always_inline]] inline const int8_t *member_at(const uint8_t *const *values, int input, int sample,
                                                      size_t bytes) {
    return reinterpret_cast<const int8_t *>(values[input]) + bytes * static_cast<size_t>(sample);
}

// The pairs in no run, one at a time, as scattered pairs are: each pair's state (the two
// signs and phase classes) is one increment of its histogram, and picks its comparison.
template <typename Source, bool windows>
[[gnu::always_inline]] inline void count_scattered_pairs(const pair_runs_site &s) {
    for (size_t k = 0; k < s.n_scattered; k++) {
        const scattered_pair &p = s.scattered[k];
        const int state =
            27 * (Source::sign(member_at<Source>(s.shift, p.in_a, p.a, Source::shift_bytes)) + 1) +
            9 * (Source::sign(member_at<Source>(s.shift, p.in_b, p.b, Source::shift_bytes)) + 1) +
            3 * (Source::phase_class(member_at<Source>(s.phase, p.in_a, p.a, Source::phase_bytes),
                                     s.gt_classes) +
                 1) +
            (Source::phase_class(member_at<Source>(s.phase, p.in_b, p.b, Source::phase_bytes), s.gt_classes) +
             1);
        s.states[scattered_states * k + static_cast<size_t>(state)]++;
        if constexpr (windows)
            s.compared[p.pair] =
                s.increments[scattered_state_bytes * static_cast<size_t>(state) + n_scattered_counts];
    }
}

template <typename V, typename Source>
[[gnu::always_inline]] inline void count_site_runs_from(const pair_runs_site &s) {
    for (size_t r = 0; r < s.n_runs; r++) {
        const pair_run &run = s.runs[r];
        const auto first = static_cast<size_t>(run.first);
        const run_members m{member_at<Source>(s.phase, run.in_a, run.a, Source::phase_bytes),
                            member_at<Source>(s.phase, run.in_b, run.b, Source::phase_bytes),
                            member_at<Source>(s.shift, run.in_a, run.a, Source::shift_bytes),
                            member_at<Source>(s.shift, run.in_b, run.b, Source::shift_bytes)};
        if (s.windows)
            count_one_run<V, Source, true>(run, m, s.counts + 2 * first, s.lanes, s.compared + first);
        else
            count_one_run<V, Source, false>(run, m, s.counts + 2 * first, s.lanes, s.compared + first);
    }
    if (s.windows)
        count_scattered_pairs<Source, true>(s);
    else
        count_scattered_pairs<Source, false>(s);
}

template <typename V>
[[gnu::always_inline]] inline void count_site_runs(const pair_runs_site &s) {
    // A switch rather than brelta::with_int_width(): its lambda would not be compiled for the unit.
    switch (s.shift_type) {
        case BCF_BT_INT8: count_site_runs_from<V, record_values<int8_t>>(s); break;
        case BCF_BT_INT16: count_site_runs_from<V, record_values<int16_t>>(s); break;
        case BCF_BT_INT32: count_site_runs_from<V, record_values<int32_t>>(s); break;
        default: count_site_runs_from<V, sign_arrays>(s);
    }
}

}  // namespace

void concordance::make_scattered_pair_tables() {
    if (scattered_pairs_.empty()) return;
    // The increments by state, as the runs' loop counts a pair of that state.
    scattered_increments_.assign(81 * scattered_state_bytes, 0);
    for (int state = 0; state < 81; state++) {
        const auto part = [&](int scale) { return static_cast<int8_t>(state / scale % 3 - 1); };
        const int8_t shift_a = part(27), shift_b = part(9), phase_a = part(3), phase_b = part(1);
        uint8_t *inc = scattered_increments_.data() + scattered_state_bytes * static_cast<size_t>(state);
        count_pair_run<1, sign_arrays, true>({&phase_a, &phase_b, &shift_a, &shift_b}, inc, 1,
                                             inc + n_scattered_counts, 1);
    }
    scattered_states_.assign(scattered_pairs_.size() * scattered_states, 0);
}

[[gnu::always_inline]] inline void concordance::count_pairs(const int *has_line, bool every_input,
                                                            int64_t pos, const site_fields *raw) {
    if (recent_sites_ == max_recent_sites) flush_pair_counts();
    recent_sites_++;
    for (int i = 0; i < cells_.n_inputs(); i++) {
        const auto k = static_cast<size_t>(i);
        phase_at_[k] = raw ? raw[k].gt.values : reinterpret_cast<const uint8_t *>(phase_classes(i));
        shift_at_[k] = raw ? raw[k].shift.values : reinterpret_cast<const uint8_t *>(shift_signs(i));
    }
    const bool windows = window_ && contig_ >= 0;
    runs_site_.shift_type = raw ? raw[0].shift.type : -1;
    runs_site_.windows = windows;
    // Compiled once per vector unit, everything inlined, so that the runs' loops are vectorised for it.
    with_vector_unit(unit_, [&]<typename V>() { count_site_runs<V>(runs_site_); });

    const simple_pair *const pairs = pairs_.data();
    const size_t n = pairs_.size();
    if (!every_input)
        for (size_t k = 0; k < n; k++)
            pair_sites_[k] += (has_line[pairs[k].in_a] | has_line[pairs[k].in_b]) != 0;
    if (!windows) return;
    for (int k : window_order_) {
        const uint8_t compared = compared_now_[static_cast<size_t>(k)];
        if (!compared) continue;
        const simple_pair &p = pairs[k];
        add_to_window(std::min(p.entry_a, p.entry_b), compared == 1, pos);
        add_to_window(std::max(p.entry_a, p.entry_b), compared == 1, pos);
    }
}

void concordance::flush_pair_counts() {
    for (size_t i = 0; i < pair_totals_.size(); i++) pair_totals_[i] += recent_counts_[i];
    std::fill(recent_counts_.begin(), recent_counts_.end(), 0);
    recent_sites_ = 0;
}

void concordance::fold_pairs() {
    flush_pair_counts();
    // The pairs in no run, by their sites in each state.
    for (size_t k = 0; k < scattered_pairs_.size(); k++)
        for (size_t state = 0; state < scattered_states; state++) {
            const int64_t sites = scattered_states_[k * scattered_states + state];
            if (!sites) continue;
            const uint8_t *inc = scattered_increments_.data() + scattered_state_bytes * state;
            const auto pair = static_cast<size_t>(scattered_pairs_[k].pair);
            for (int i = 0; i < n_pair_counts; i++) pair_totals_[pair_lane(i, pair)] += sites * inc[i];
        }
    std::fill(scattered_states_.begin(), scattered_states_.end(), 0);
    const size_t lanes = pairs_.size();
    for (size_t k = 0; k < lanes; k++) {
        const simple_pair &p = pairs_[k];
        const auto total = [&](pair_count c) { return pair_totals_[pair_lane(c, k)]; };
        group_counts &g = groups_[static_cast<size_t>(p.group)];
        member_counts &ma = members_[static_cast<size_t>(p.entry_a)],
                      &mb = members_[static_cast<size_t>(p.entry_b)];
        g.sites += full_sites_ + pair_sites_[k];
        g.informative += total(both_agree) + total(both_disagree);
        g.discordant += total(both_disagree);
        g.ties += total(tie);
        g.turned += total(turned_a) + total(turned_b);
        ma.informative += total(inf_a);
        mb.informative += total(inf_b);
        ma.agree += total(both_agree);
        mb.agree += total(both_agree);
        ma.disagree += total(both_disagree);
        mb.disagree += total(both_disagree);
        ma.turned += total(turned_a);
        mb.turned += total(turned_b);
        pair_sites_[k] = 0;
    }
    std::fill(pair_totals_.begin(), pair_totals_.end(), 0);
    full_sites_ = 0;
}

void concordance::count_group(int g, int first, int last, int64_t pos, const int *has_line) {
    // Locals, not members: the byte stores below may alias anything, and through the members the
    // compiler would reload every pointer after each of them.
    const int n = last - first;
    const int *const cells = cell_.data() + first;
    const int8_t *const shift = signs_.data(), *const phase = classes_.data();
    int8_t *const informative = informative_.data() + first;
    bool any_record = has_line == nullptr;  // then every member's input has a record
    if (has_line) {
        const int *const inputs = input_.data() + first;
        for (int k = 0; k < n; k++) any_record |= has_line[inputs[k]] != 0;
    }
    if (!any_record || !n) return;

    // The vote, as the main plugin takes it: every member with a record votes with its sign.
    int over = 0, under = 0, n_informative = 0, n_positive = 0, informative_sum = 0;
    for (int k = 0; k < n; k++) {
        const auto cell = static_cast<size_t>(cells[k]);
        const int s = shift[cell];
        const int8_t v = phase[cell] != 0 ? static_cast<int8_t>(s) : 0;
        informative[k] = v;
        over += s > 0;
        under += s < 0;
        n_informative += v != 0;
        n_positive += v > 0;
        informative_sum += v;
    }

    group_counts &gc = groups_[static_cast<size_t>(g)];
    gc.sites++;
    gc.ties += is_tie(over - under, over > 0);
    if (n_informative >= 2) {
        gc.informative++;
        gc.discordant += n_positive != 0 && n_positive != n_informative;
    }
    member_counts *const members = members_.data() + first;
    const bool windows = window_ && contig_ >= 0;
    for (int k = 0; k < n; k++) {
        const int v = informative[k];
        if (!v) continue;
        member_counts &m = members[k];
        m.informative++;
        const int others = informative_sum - v;
        if (!others) continue;
        const bool agrees = sign_of(others) == v;
        (agrees ? m.agree : m.disagree)++;
        if (windows) add_to_window(first + k, agrees, pos);
    }
    // A contig without a name holds no region.
    const int model = model_[static_cast<size_t>(g)];
    if (model >= 0 && n_informative >= 2 && contig_ >= 0) observe_model(g, model, first, n, informative, pos);

    const int8_t decision = decision_of(over - under);
    if (!decision) return;
    // A member in no other entry is turned by this decision; the others' last decision is
    // counted once the site's groups are all voted.
    const char *const sole = sole_entry_.data() + first;
    int8_t *const turn = turn_.data();
    int *const turn_entry = turn_entry_.data();
    for (int k = 0; k < n; k++) {
        const auto cell = static_cast<size_t>(cells[k]);
        if (sole[k]) {
            if (turned_by(phase[cell], decision)) {
                members[k].turned++;
                gc.turned++;
            }
            continue;
        }
        const int earlier = turn_entry[cell];
        if (earlier < first || earlier >= last) turn_entry[cell] = first + k;
        turn[cell] = decision;
    }
}

// A member of several entries keeps the last non-zero decision of their groups, and is counted
// once, for that group.
void concordance::count_turned() {
    for (int cell : member_cells_) {
        int8_t &turn = turn_[static_cast<size_t>(cell)];
        if (!turn) continue;
        if (turned_by(classes_[static_cast<size_t>(cell)], turn)) {
            const int j = turn_entry_[static_cast<size_t>(cell)];
            members_[static_cast<size_t>(j)].turned++;
            groups_[static_cast<size_t>(group_[static_cast<size_t>(j)])].turned++;
        }
        turn = 0;
    }
}

// Inputs without a record here neither vote nor turn: their classes and signs are 0.
void concordance::clear_absent_inputs(const int *has_line) {
    for (int i = 0; i < cells_.n_inputs(); i++) {
        if (has_line[i]) continue;
        const auto n = static_cast<size_t>(cells_.n_samples(i));
        memset(phase_classes(i), 0, n);
        memset(shift_signs(i), 0, n);
    }
}

void concordance::count_filled(int64_t pos, const int *has_line, const site_fields *raw) {
    bool every_input = true;
    for (int i = 0, n = cells_.n_inputs(); i < n; i++) every_input &= has_line[i] != 0;
    if (!every_input) clear_absent_inputs(has_line);
    full_sites_ += every_input;
    count_pairs(has_line, every_input, pos + 1, raw);
    if (!other_groups_.empty()) count_other_groups(pos + 1, every_input ? nullptr : has_line);
}

template <int size>
[[gnu::always_inline]] inline void concordance::count_tabled_group(const group_plan &p, int64_t pos,
                                                                   const int *has_line, bool windows) {
    const int *const cells = cell_.data() + p.first;
    const int8_t *const shift = signs_.data(), *const phase = classes_.data();
    size_t state = 0;
    for (int k = 0; k < size; k++) {
        const auto cell = static_cast<size_t>(cells[k]);
        state = member_states * state + static_cast<size_t>(member_state(shift[cell], phase[cell]));
    }
    const group_state<size> &e = table_of<size>()[state];
    // Unsigned lanes: a count runs up to 255 before it is folded.
    typedef uint8_t lane_vector __attribute__((vector_size(group_state<size>::n_lanes)));
    uint8_t *const lanes = tabled_counts_.data() + p.lanes;
    lane_vector sum, add;
    memcpy(&sum, lanes, sizeof sum);
    memcpy(&add, e.lanes, sizeof add);
    sum += add;
    memcpy(lanes, &sum, sizeof sum);
    // A group none of whose members' inputs has a record here has no site; its state adds nothing.
    if (has_line) {
        bool any_record = false;
        for (int k = 0; k < size; k++) any_record |= has_line[input_[static_cast<size_t>(p.first + k)]] != 0;
        groups_[static_cast<size_t>(p.group)].sites += any_record;
    }
    if (windows && e.compared)
        for (int k = 0; k < size; k++)
            if (e.comparison[k]) add_to_window(p.first + k, e.comparison[k] == 1, pos);
    // A contig without a name holds no region.
    if (p.model >= 0 && e.observed && contig_ >= 0)
        observe_model(p.group, p.model, p.first, size, e.signs, pos);
}

// A tabled group's lanes added to its and its members' counts.
template <int size>
void concordance::fold_tabled_group(const group_plan &p) {
    using state_entry = group_state<size>;
    uint8_t *const lanes = tabled_counts_.data() + p.lanes;
    group_counts &g = groups_[static_cast<size_t>(p.group)];
    g.sites += tabled_full_sites_;
    g.informative += lanes[state_entry::group_informative];
    g.discordant += lanes[state_entry::discordant];
    g.ties += lanes[state_entry::tie];
    for (int k = 0; k < size; k++) {
        member_counts &m = members_[static_cast<size_t>(p.first + k)];
        m.informative += lanes[state_entry::informative + k];
        m.agree += lanes[state_entry::agree + k];
        m.disagree += lanes[state_entry::disagree + k];
        m.turned += lanes[state_entry::turned + k];
        g.turned += lanes[state_entry::turned + k];
    }
    memset(lanes, 0, state_entry::n_lanes);
}

void concordance::fold_tabled_groups() {
    for (const group_plan &p : group_plans_) {
        if (p.lanes < 0) continue;
        if (p.last - p.first == 3)
            fold_tabled_group<3>(p);
        else
            fold_tabled_group<4>(p);
    }
    tabled_sites_ = 0;
    tabled_full_sites_ = 0;
}

void concordance::count_other_groups(int64_t pos, const int *has_line) {
    if (tabled_sites_ == max_recent_sites) fold_tabled_groups();
    tabled_sites_++;
    tabled_full_sites_ += has_line == nullptr;
    const bool windows = window_ && contig_ >= 0;
    for (const group_plan &p : group_plans_) {
        if (p.lanes >= 0 && p.last - p.first == 3)
            count_tabled_group<3>(p, pos, has_line, windows);
        else if (p.lanes >= 0)
            count_tabled_group<4>(p, pos, has_line, windows);
        else
            count_group(p.group, p.first, p.last, pos, has_line);
    }
    if (!member_cells_.empty()) count_turned();
    if (++sites_since_review_ == review_sites) review_identities();
}

void concordance::finish() {
    enter_contig(nullptr);
    contig_key_ = {-1, -1};
    fold_pairs();
    fold_tabled_groups();
    judge_members();
}

namespace {

// The classes or signs of the members of runs, from a field of `values` values per sample (fill
// given the values of a run in width T); 0 when the field is absent or has another number of
// values.
template <typename F>
void fill_member_values(const format_field &fmt, int values, const std::vector<sample_run> &runs, int8_t *out,
                        F &&fill) {
    if (fmt.n != values) {
        for (const sample_run &r : runs) memset(out + r.begin, 0, static_cast<size_t>(r.end - r.begin));
        return;
    }
    brelta::with_int_width(fmt.type, [&]<typename T>() {
        for (const sample_run &r : runs)
            fill.template operator()<T>(
                fmt.values + static_cast<size_t>(values) * sizeof(T) * static_cast<size_t>(r.begin),
                out + r.begin, r.end - r.begin);
    });
}

// The phase classes and the shift signs of n samples' values of width T at p, 8-bit ones by a
// look-up each rather than the rule's steps.
template <typename T>
void classes_of(const uint8_t *p, int8_t *classes, int n) {
    for (int s = 0; s < n; s++, p += 2 * sizeof(T))
        if constexpr (sizeof(T) == 1)
            classes[s] = phase_class_table[brelta::load<uint16_t>(p)];
        else
            classes[s] = phase_class(brelta::load<T>(p), brelta::load<T>(p + sizeof(T)));
}
template <typename T>
void signs_of(const uint8_t *p, int8_t *signs, int n) {
    for (int s = 0; s < n; s++, p += sizeof(T))
        if constexpr (sizeof(T) == 1)
            signs[s] = shift_sign_table[*p];
        else
            signs[s] = shift_sign(brelta::load<T>(p));
}

// classes_of() and signs_of() for 8-bit values, a vector of samples at a time.
template <typename V>
[[gnu::always_inline]] inline void classes_of_bytes(const uint8_t *p, int8_t *classes, int n) {
    int s = 0;
    for (; s + V::bytes <= n; s += V::bytes) {
        const uint8_t *const gt = p + 2 * static_cast<size_t>(s);
        V::store(classes + s, phase_classes<V>(V::load(gt), V::load(gt + V::bytes)));
    }
    classes_of<int8_t>(p + 2 * static_cast<size_t>(s), classes + s, n - s);
}
template <typename V>
[[gnu::always_inline]] inline void signs_of_bytes(const uint8_t *p, int8_t *signs, int n) {
    int s = 0;
    for (; s + V::bytes <= n; s += V::bytes)
        V::store(signs + s, shift_signs<V, int8_t>(reinterpret_cast<const int8_t *>(p) + s));
    signs_of<int8_t>(p + s, signs + s, n - s);
}

}  // namespace

// Every member's class and sign, or, raw, those of the members of other groups than simple pairs.
void concordance::fill_members(const site &here, bool raw) {
    for (int i = 0; i < here.n_inputs(); i++) {
        const std::vector<sample_run> &runs =
            (raw ? other_member_runs_ : member_runs_)[static_cast<size_t>(i)];
        if (!here.has_line[i] || runs.empty()) continue;
        const site_fields &f = here.fields[static_cast<size_t>(i)];
        fill_member_values(
            f.gt, 2, runs, phase_classes(i), [&]<typename T>(const uint8_t *p, int8_t *out, int n) {
                if constexpr (sizeof(T) == 1)
                    with_vector_unit(unit_, [&]<typename V>() { classes_of_bytes<V>(p, out, n); });
                else
                    classes_of<T>(p, out, n);
            });
        fill_member_values(
            f.shift, 1, runs, shift_signs(i), [&]<typename T>(const uint8_t *p, int8_t *out, int n) {
                if constexpr (sizeof(T) == 1)
                    with_vector_unit(unit_, [&]<typename V>() { signs_of_bytes<V>(p, out, n); });
                else
                    signs_of<T>(p, out, n);
            });
    }
}

void concordance::count_site(const site &here) {
    // The simple pairs read a uniform site's records as they lie.
    const bool raw = has_pairs() && here.uniform && here.flipped.empty();
    if (!raw || has_other_groups()) fill_members(here, raw);
    for (const auto [input, sample] : here.flipped) {
        int8_t &sign = shift_signs(input)[sample];
        sign = static_cast<int8_t>(-sign);
    }
    // One header's id names one contig: its name is compared only when another one names it.
    if (std::pair(here.named_by, here.line()->rid) != contig_key_) {
        enter_contig(here.contig());
        contig_key_ = {here.named_by, here.line()->rid};
    }
    count_filled(here.pos(), here.has_line, raw ? here.fields.data() : nullptr);
    identity_.count_site(here);
}

}  // namespace breltaphase
