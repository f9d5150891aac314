#include "flip_segments.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace breltaphase {

namespace {

// A member's noise rate starts as if this many informative sites had shown this rate, so that a
// few sites do not swing it; it is kept inside the bounds, where the weights stay finite. Each
// site weighs less by `memory` at every later informative site of the member: the first sites'
// estimates, made with the rates as they stood then, fade out.
constexpr double prior_sites = 50, prior_rate = 0.1, lowest_rate = 1e-3, highest_rate = 0.45;
constexpr double memory = 1 - 1.0 / 4000;
// The emissions of groups of up to this many members come from a table of every pattern of
// signs, remade as the noise rates settle: after first_table_sites sites of the group, then
// after twice as many each time, up to every last_table_sites.
constexpr size_t max_table_members = 6;
constexpr int first_table_sites = 32, last_table_sites = 4096;
static_assert(last_table_sites <= UINT16_MAX);

// What libm gives (log, exp) is taken to a grid of 2^-24 before the model uses it: libm may differ
// in the last bit between machines (x86-64's glibc picks an FMA variant where the CPU has one),
// and the regions, which follow from sums of these values, must not. Sums of grid values are
// exact well beyond any score a path reaches, so the Viterbi steps give the same path everywhere
// (the build keeps the compiler from fusing multiplies and adds for the same reason).
constexpr double grid = 1 << 24;

// A value of libm's taken to the grid, in its units.
int64_t to_fixed(double x) { return static_cast<int64_t>(std::nearbyint(x * grid)); }
double from_fixed(int64_t x) { return static_cast<double>(x) / grid; }

// log(1 + e^x) without overflow, of x in the grid's units.
int64_t softplus(int64_t x) {
    const double v = from_fixed(x);
    return to_fixed(std::max(v, 0.0) + std::log1p(std::exp(-std::fabs(v))));
}

int64_t logistic(int64_t x) { return to_fixed(1 / (1 + std::exp(-from_fixed(x)))); }

struct pattern_values {
    int64_t softplus, logistic;
};

// softplus() and logistic() of x and of -x, the same values, for three calls of libm in place of
// four: both take exp(-|x|) and log(1 + exp(-|x|)), and one of the logistics exp(-|x|) too.
std::pair<pattern_values, pattern_values> of_both_signs(int64_t x) {
    const double v = from_fixed(x), small = std::exp(-std::fabs(v)), tail = std::log1p(small);
    const double down = v >= 0 ? small : std::exp(-v), up = v >= 0 ? std::exp(v) : small;  // e^-v, e^v
    return {{to_fixed(std::max(v, 0.0) + tail), to_fixed(1 / (1 + down))},
            {to_fixed(std::max(-v, 0.0) + tail), to_fixed(1 / (1 + up))}};
}

// The table's values fit 32 bits: a weight is at most log(1 / lowest_rate - 1), below 7, and
// log(1 + e^D) at most D + 1 for D the sum of a group's weights.
static_assert(max_table_members * 8 * (1 << 24) < INT32_MAX);

constexpr size_t patterns_of(size_t members) {
    size_t patterns = 1;
    for (size_t k = 0; k < members; k++) patterns *= 3;
    return patterns;
}

// The states of two members flipped of a group of n: none in a group of three, where two flipped
// read as the third; in a group of four one for each pair and the other two, which read alike (the
// pairs with the first member); from five members on, one per pair.
constexpr size_t pairs_of(size_t n) { return n < 4 ? 0 : n == 4 ? 3 : n * (n - 1) / 2; }
constexpr size_t states_of(size_t n) { return 1 + n + pairs_of(n); }

}  // namespace

template <int N>
flip_segments::group_arrays flip_segments::arrays_of(const group_model &m) {
    const size_t n = N ? N : static_cast<size_t>(m.n),
                 states = N ? states_of(N) : static_cast<size_t>(m.states);
    std::byte *const at = m.arrays;
    const size_t wrong = sizeof(fixed) * (2 * states - 1), count = wrong + sizeof(double) * 2 * n;
    static_assert(alignof(member_count) <= sizeof(double) && alignof(double) <= sizeof(fixed));
    return {n,
            states,
            reinterpret_cast<fixed *>(at),
            reinterpret_cast<double *>(at + wrong),
            reinterpret_cast<member_count *>(at + count),
            reinterpret_cast<int32_t *>(at + bytes_before_head(n, states))};
}

flip_segments::flip_segments(double switch_rate) : switch_cost_(to_fixed(-std::log(switch_rate))) {}

void flip_segments::reserve(size_t groups) { groups_.reserve(groups); }

int flip_segments::add_group(int members) {
    const auto n = static_cast<size_t>(members), states = states_of(n);
    group_model m;
    m.n = members;
    m.states = static_cast<int>(states);
    // Its heads, weights and table, to a multiple of 8 bytes: the next group's scores follow.
    const size_t ints = states + n + (n <= max_table_members ? 2 * patterns_of(n) : 0);
    m.arrays = store_.take(bytes_before_head(n, states) + (sizeof(int32_t) * ints + 7) / 8 * 8);
    const group_arrays arrays = arrays_of(m);
    std::fill(arrays.head, arrays.head + states, -1);
    std::fill(arrays.wrong, arrays.wrong + n, prior_sites * prior_rate);
    std::fill(arrays.seen(), arrays.seen() + n, prior_sites);
    if (pools_.size() <= n) pools_.resize(n + 1);
    if (first_tables_.size() <= n) first_tables_.resize(n + 1);
    if (pairs_.size() <= n) pairs_.resize(n + 1);
    pools_[n].per_node = states - 1;
    pools_[n].pairs = states > n + 1;
    if (pairs_[n].empty())
        for (int a = 0; a < (n == 4 ? 1 : members); a++)
            for (int b = a + 1; b < members; b++) pairs_[n].push_back({a, b});
    if (emission_.size() < states) emission_.resize(states);
    groups_.push_back(m);
    return static_cast<int>(groups_.size()) - 1;
}

double flip_segments::noise(int g, int member) const {
    const group_arrays arrays = arrays_of(groups_[static_cast<size_t>(g)]);
    const auto k = static_cast<size_t>(member);
    return std::clamp(arrays.wrong[k] / arrays.seen()[k], lowest_rate, highest_rate);
}

size_t flip_segments::live_segments() const {
    size_t live = 0;
    for (const node_pool &pool : pools_) live += static_cast<size_t>(pool.size - pool.n_free);
    return live;
}

// A segment's start at this site: the members' totals as they stand before it. ended: the
// state of its parent's segment, whose members' counts end there (0: none, or no parent). Inline
// for the step, where segments of a steady stretch start again at every site; what states of two
// add is out of its way.
template <int N>
void flip_segments::mark_start(node_pool &pool, int id, int ended, const group_model &m) {
    const group_arrays arrays = arrays_of<N>(m);
    const int n = N ? N : m.n;
    const size_t scores = N ? states_of(N) - 1 : pool.per_node;
    node &h = pool.at(id);
    h.own.first = -1;
    const fixed *const from = arrays.state_score();
    fixed *const to = pool.scores_of(id);
#pragma GCC unroll 8
    for (size_t k = 0; k < scores; k++) to[k] = from[k];
    if ((N ? pairs_of(N) != 0 : pool.pairs) && (h.state > n || ended > n)) {
        mark_two_start(pool, id, ended, m);
        return;
    }
    if (h.state) {
        h.own.at = arrays.count[h.state - 1].at;
    }
    if (ended) h.parent_end = arrays.count[ended - 1];
}

// mark_start()'s counts where its segment's state or its parent's is of two members.
void flip_segments::mark_two_start(node_pool &pool, int id, int ended, const group_model &m) {
    const group_arrays arrays = arrays_of(m);
    node &h = pool.at(id);
    second_member &second = pool.second(id);
    const flipped_pair own = flipped_of(m.n, h.state), parent = flipped_of(m.n, ended);
    const auto start_count = [&](member_start &start, int member) {
        if (member >= 0) start.at = arrays.count[member].at;
    };
    start_count(h.own, own.first);
    second.own.first = -1;
    start_count(second.own, own.second);
    if (parent.first >= 0) h.parent_end = arrays.count[parent.first];
    if (parent.second >= 0) second.parent_end = arrays.count[parent.second];
}

// A segment of state from this site on, after the segment `parent`.
int flip_segments::new_node(node_pool &pool, int state, int parent, const group_model &m) {
    int id;
    if (pool.free < 0) {
        id = pool.size++;
        if (!(id & node_pool::mask)) {
            pool.nodes.push_back(std::make_unique<node[]>(node_pool::mask + 1));
            pool.scores.push_back(std::make_unique<fixed[]>((node_pool::mask + 1) * pool.per_node));
            if (pool.pairs) pool.seconds.push_back(std::make_unique<second_member[]>(node_pool::mask + 1));
        }
    } else {
        id = pool.free;
        pool.free = pool.at(id).parent;
        pool.n_free--;
    }
    if (parent >= 0) pool.at(parent).refs++;
    node &h = pool.at(id);
    h.state = state;
    h.parent = parent;
    h.refs = 1;
    mark_start<0>(pool, id, parent >= 0 ? pool.at(parent).state : 0, m);
    return id;
}

void flip_segments::release(node_pool &pool, int id) {
    while (id >= 0 && --pool.at(id).refs == 0) {
        node &h = pool.at(id);
        const int parent = h.parent;
        h.parent = pool.free;
        pool.free = id;
        pool.n_free++;
        id = parent;
    }
}

// A stretch starts in "none"; every other state's path enters it at the first site.
void flip_segments::open(group_model &m) {
    const group_arrays arrays = arrays_of(m);
    node_pool &pool = pools_[static_cast<size_t>(m.n)];
    fixed *const score = arrays.score;
    int32_t *const head = arrays.head;
    head[0] = new_node(pool, 0, -1, m);
    score[0] = 0;
    m.best = 0;
    for (int s = 1; s < m.states; s++) {
        head[s] = new_node(pool, s, head[0], m);
        score[s] = -switch_cost_;
    }
}

// Where the segment that `child` follows ends: at the child's start.
flip_segments::segment_end flip_segments::end_at(const node_pool &pool, int child) {
    const node &h = pool.at(child);
    return {{h.parent_end, pool.pairs ? pool.second(child).parent_end : member_count{}},
            pool.scores_of(child)};
}

flip_segments::flipped_pair flip_segments::flipped_of(int n, int state) const {
    if (state <= n) return {state - 1, -1};
    return pairs_[static_cast<size_t>(n)][static_cast<size_t>(state - n - 1)];
}

// A segment made final, in path order, followed by a segment of state `next`: a confident one joins
// its group's run, any other ends it, as does "none" next.
void flip_segments::emit(int g, const group_model &m, const node_pool &pool, int id, const segment_end &end,
                         int next) {
    const node &segment = pool.at(id);
    piece p{flipped_of(m.n, segment.state), false, {false, false}, {}};
    if (segment.state) {
        const fixed *const from = pool.scores_of(id);
        const auto state = static_cast<size_t>(segment.state) - 1, scores = static_cast<size_t>(m.states) - 1;
        const auto over = [&](size_t t) { return end.scores[t] - from[t]; };
        // It must beat every other state over the segment, by a switch's cost.
        fixed other = 0;
        for (size_t t = 0; t < scores; t++)
            if (t != state) other = std::max(other, over(t));
        const fixed score = over(state);
        p.confident = score - other >= switch_cost_;
        for (int slot = 0; slot < 2; slot++) {
            const int member = slot ? p.flipped.second : p.flipped.first;
            if (member < 0) continue;
            const member_count &c = end.count[slot];
            const auto k = static_cast<size_t>(slot);
            const member_start &start = slot ? pool.second(id).own : segment.own;
            p.counted[k] = c.at.sites != start.at.sites;  // no compared site of it: nothing to turn
            // Its flip's evidence: the state over the same without it (none, or the other alone).
            const int mate = slot ? p.flipped.first : p.flipped.second;
            const fixed without = mate < 0 ? 0 : over(static_cast<size_t>(mate));
            p.part[k] = {g,
                         member,
                         start.first,  // set at its first compared site, where it has one
                         c.last,
                         static_cast<uint32_t>(c.at.sites - start.at.sites),
                         static_cast<uint32_t>(c.at.disagree - start.at.disagree),
                         from_fixed(score - without)};
        }
    }
    const bool joins = p.confident && (p.counted[0] || p.counted[1]);
    if (joins) runs_.emplace(g, std::vector<piece>{}).first->second.push_back(p);
    if (!joins || !next) end_run(g, m);
}

// A run of confident segments ends: its regions, each member's taken as one across the segments
// that follow each other, or its undecided stretches.
void flip_segments::end_run(int g, const group_model &m) {
    const auto in_run = runs_.find(g);
    if (in_run == runs_.end()) return;
    const std::vector<piece> &run = in_run->second;
    // In a group of three, a member's stretch that runs straight into another's reads as well as
    // the other two flipped: both of a run of two, and those inside a longer run (the two members
    // flipped over their overlap), whose first and last stay their members' in every reading that
    // does not need two flips to start or end on the same site. In a group of four, two flipped
    // read as the other two.
    const auto undecided = [&](size_t k) {
        if (m.n == 3) return run.size() == 2 || (k > 0 && k + 1 < run.size());
        return m.n == 4 && run[k].flipped.second >= 0;
    };
    std::vector<flip_region> open, next;  // the regions the last segment had, and this one's
    for (size_t i = 0; i < run.size(); i++) {
        const piece &p = run[i];
        next.clear();
        if (undecided(i)) {
            flip_undecided u{g, {p.flipped.first, p.flipped.second}, INT64_MAX, INT64_MIN};
            for (size_t k = 0; k < 2; k++)
                if (p.counted[k]) {
                    u.first = std::min(u.first, p.part[k].first);
                    u.last = std::max(u.last, p.part[k].last);
                }
            undecided_.push_back(u);
        } else {
            for (size_t k = 0; k < 2; k++) {
                if (!p.counted[k]) continue;
                flip_region part = p.part[k];
                for (flip_region &before : open)
                    if (before.member == part.member) {
                        part.first = before.first;
                        part.sites += before.sites;
                        part.disagree += before.disagree;
                        part.score += before.score;
                        before.member = -1;  // goes on in this one
                    }
                next.push_back(part);
            }
        }
        for (const flip_region &r : open)
            if (r.member >= 0) regions_.push_back(r);
        std::swap(open, next);
    }
    for (const flip_region &r : open) regions_.push_back(r);
    runs_.erase(in_run);
}

// Gives out the segments before the last one that every state's path shares: they no longer change.
void flip_segments::settle(int g, group_model &m) {
    const group_arrays arrays = arrays_of(m);
    node_pool &pool = pools_[static_cast<size_t>(m.n)];
    const int32_t *const head = arrays.head;
    const auto parent = [&](int id) { return pool.at(id).parent; };
    // chain_: the common part of the paths, from the latest segment back to the root.
    chain_.clear();
    for (int id = head[0]; id >= 0; id = parent(id)) chain_.push_back(id);
    for (int s = 1; s < m.states && chain_.size() > 1; s++) {
        auto at = chain_.end();
        for (int id = head[s]; id >= 0; id = parent(id))
            if ((at = std::find(chain_.begin(), chain_.end(), id)) != chain_.end()) break;
        chain_.erase(chain_.begin(), at);
    }
    if (chain_.size() < 2) return;
    // chain_[0] is shared by all; those before it are final, each ending where the next begins.
    for (size_t k = chain_.size() - 1; k > 0; k--)
        emit(g, m, pool, chain_[k], end_at(pool, chain_[k - 1]), pool.at(chain_[k - 1]).state);
    node &shared = pool.at(chain_[0]);
    const int older = shared.parent;
    shared.parent = -1;
    release(pool, older);
}

void flip_segments::set_weights(const group_model &m, int g) {
    const group_arrays arrays = arrays_of(m);
    for (int k = 0; k < m.n; k++) {
        const double p = noise(g, k);
        arrays.weight()[k] = static_cast<int32_t>(to_fixed(std::log((1 - p) / p)));
    }
}

void flip_segments::fill_table(const group_model &m, int g) {
    const group_arrays arrays = arrays_of(m);
    const auto n = static_cast<size_t>(m.n);
    set_weights(m, g);
    const int32_t *const weight = arrays.weight();
    int32_t *const row = arrays.table();
    int8_t signs[max_table_members];
    std::fill(signs, signs + n, -1);
    // A pattern and its opposite at once: the opposite's index is the last's less the pattern's,
    // and the pattern of none informative is its own opposite, in the middle.
    const size_t last = patterns_of(n) - 1;
    for (size_t p = 0; p <= last / 2; p++) {
        fixed sum = 0;
        for (size_t k = 0; k < n; k++) sum += signs[k] * weight[k];
        const auto [these, opposite] = of_both_signs(sum);
        row[2 * p] = static_cast<int32_t>(these.softplus);
        row[2 * p + 1] = static_cast<int32_t>(these.logistic);
        row[2 * (last - p)] = static_cast<int32_t>(opposite.softplus);
        row[2 * (last - p) + 1] = static_cast<int32_t>(opposite.logistic);
        for (size_t k = 0; k < n && ++signs[k] > 1; k++) signs[k] = -1;  // the next, digit by digit
    }
}

void flip_segments::make_table(group_model &m, int g) {
    const group_arrays arrays = arrays_of(m);
    if (m.table_sites) {
        fill_table(m, g);
    } else {
        // A group's first table comes before any site has moved its noise rates from the prior:
        // the same for every group of its size, made once.
        const auto n = static_cast<size_t>(m.n);
        std::vector<int32_t> &first = first_tables_[n];
        if (first.empty()) {
            fill_table(m, g);
            first.assign(arrays.weight(), arrays.weight() + n + 2 * patterns_of(n));
        } else {
            std::copy(first.begin(), first.end(), arrays.weight());
        }
    }
    m.sites_since_table = 0;
    m.table_sites = static_cast<uint16_t>(m.table_sites ? std::min(2 * m.table_sites, last_table_sites)
                                                        : first_table_sites);
}

// The site's emissions, with w_k member k's weight and D the sum of s_k w_k, less a term common to
// all states: none flipped log(1 + e^D), member k flipped s_k w_k + log(1 + e^(D - 2 s_k w_k)),
// where D - 2 s_k w_k is D of the pattern with s_k inverted, and members j and k flipped likewise
// with both inverted. e[s] is state s's less none's (so e[0] = 0). Returns the chance, where none is flipped,
// of a positive true sign, from which each informative member's chance of a wrong sign follows (one step of
// expectation-maximisation).
template <int N>
int32_t flip_segments::emissions(group_model &m, int g, const int8_t *signs, fixed *e) {
    const group_arrays arrays = arrays_of<N>(m);
    const auto n = static_cast<size_t>(N ? N : m.n);
    e[0] = 0;
    if (n > max_table_members) {
        set_weights(m, g);
        const int32_t *const weight = arrays.weight();
        fixed sum = 0;
        for (size_t k = 0; k < n; k++) sum += signs[k] * weight[k];
        const fixed none = softplus(sum);
        for (size_t k = 0; k < n; k++) {
            const fixed sw = signs[k] * weight[k];
            e[k + 1] = signs[k] ? sw + softplus(sum - 2 * sw) - none : 0;
        }
        fixed *two = e + n + 1;
        for (const flipped_pair &q : pairs_[n]) {
            const fixed sw = signs[q.first] * weight[q.first] + signs[q.second] * weight[q.second];
            *two++ = sw + softplus(sum - 2 * sw) - none;
        }
        return static_cast<int32_t>(logistic(sum));
    }
    if (m.sites_since_table == m.table_sites) make_table(m, g);
    m.sites_since_table++;
    const int32_t *const weight = arrays.weight(), *const row = arrays.table();
    size_t p = 0;
#pragma GCC unroll 8
    for (size_t k = 0, digit = 1; k < n; k++, digit *= 3) p += static_cast<size_t>(signs[k] + 1) * digit;
    const fixed none = row[2 * p];
#pragma GCC unroll 8
    for (size_t k = 0, digit = 1; k < n; k++, digit *= 3) {
        const int s = signs[k];
        const size_t inverted = s > 0 ? p - 2 * digit : p + 2 * digit;
        e[k + 1] = s ? s * weight[k] + row[2 * inverted] - none : 0;
    }
    // Two members flipped: the pattern with both inverted, a digit s + 1 becoming 1 - s.
    if (pairs_of(n) != 0) {
        constexpr auto digits = [] {
            std::array<ptrdiff_t, max_table_members> d{};
            for (size_t k = 0, v = 1; k < d.size(); k++, v *= 3) d[k] = static_cast<ptrdiff_t>(v);
            return d;
        }();
        fixed *two = e + n + 1;
        for (const flipped_pair &q : pairs_[n]) {
            const auto a = static_cast<size_t>(q.first), b = static_cast<size_t>(q.second);
            const int sa = signs[a], sb = signs[b];
            const auto inverted =
                static_cast<size_t>(static_cast<ptrdiff_t>(p) - 2 * sa * digits[a] - 2 * sb * digits[b]);
            *two++ = sa * weight[a] + sb * weight[b] + row[2 * inverted] - none;
        }
    }
    return row[2 * p + 1];
}

template <int N>
void flip_segments::step(group_model &m, int g, const int8_t *signs, int64_t pos) {
    const group_arrays arrays = arrays_of<N>(m);
    const auto n = static_cast<size_t>(N ? N : m.n);
    const size_t states = N ? states_of(N) : static_cast<size_t>(m.states);
    std::array<fixed, states_of(N)> own{};
    fixed *const e = N ? own.data() : emission_.data();
    const int32_t positive = emissions<N>(m, g, signs, e);
    node_pool &pool = pools_[n];
    fixed *const score = arrays.score;
    int32_t *const head = arrays.head;

    // Viterbi: stay, or come from the best state at the switch cost. The best state's head is
    // left as it is, so the new segments may point to it.
    const auto best = static_cast<size_t>(m.best);
    const fixed from_best = score[best] - switch_cost_;
    bool moved = false;
#pragma GCC unroll 8
    for (size_t s = 0; s < states; s++) {
        if (s == best || score[s] >= from_best) {
            score[s] += e[s];
            continue;
        }
        score[s] = from_best + e[s];
        node &h = pool.at(head[s]);
        if (h.refs == 1 && h.parent == head[best]) {
            // Its segment had come from the same one, and nothing follows it: it starts here instead.
            mark_start<N>(pool, head[s], static_cast<int>(best), m);
            continue;
        }
        const int old = head[s];
        head[s] = new_node(pool, static_cast<int>(s), head[best], m);
        release(pool, old);
        moved = true;
    }

    // The states' and members' totals, and the first compared site of the segments open in their flip.
    fixed *const state_score = arrays.state_score();
    for (size_t s = n + 1; s < states; s++) state_score[s - 1] += e[s];
    int total = 0;
#pragma GCC unroll 8
    for (size_t k = 0; k < n; k++) total += signs[k];
    member_count *const count = arrays.count;
#pragma GCC unroll 8
    for (size_t k = 0; k < n; k++) {
        if (!signs[k]) continue;
        state_score[k] += e[k + 1];
        const int others = total - signs[k];
        if (!others) continue;
        member_count &c = count[k];
        c.at.sites++;
        c.at.disagree += (others > 0) != (signs[k] > 0);
        c.last = pos;
        node &h = pool.at(head[k + 1]);
        if (h.own.first < 0) h.own.first = pos;
    }
    if (pairs_of(n) != 0) {
        const auto compared = [&](int k) { return signs[k] && total != signs[k]; };
        size_t s = n + 1;
        for (const flipped_pair &q : pairs_[n]) {
            const int id = head[s++];
            member_start &first = pool.at(id).own, &second = pool.second(id).own;
            if (first.first < 0 && compared(q.first)) first.first = pos;
            if (second.first < 0 && compared(q.second)) second.first = pos;
        }
    }

    size_t now = 0;
#pragma GCC unroll 8
    for (size_t s = 1; s < states; s++)
        if (score[s] > score[now]) now = s;
    // Noise is learnt where none is flipped: in a flip, and in stretches that two states explain
    // alike, what is noise depends on which is taken.
    if (now == 0) {
        const double p = from_fixed(positive);
        double *const wrong = arrays.wrong, *const seen = arrays.seen();
#pragma GCC unroll 8
        for (size_t k = 0; k < n; k++) {
            if (!signs[k]) continue;
            seen[k] = seen[k] * memory + 1;
            wrong[k] = wrong[k] * memory + (signs[k] > 0 ? 1 - p : p);
        }
    }
    // The scores kept relative to the best, which is then the next site's best.
    if (const fixed most = score[now])
#pragma GCC unroll 8
        for (size_t s = 0; s < states; s++) score[s] -= most;
    m.best = static_cast<int>(now);
    if (moved) settle(g, m);
}

void flip_segments::observe(int g, const int8_t *signs, int64_t pos) {
    group_model &m = groups_[static_cast<size_t>(g)];
    if (!arrays_of(m).open()) open(m);
    // The commonest sizes with their loops unrolled.
    if (m.n == 3)
        step<3>(m, g, signs, pos);
    else if (m.n == 4)
        step<4>(m, g, signs, pos);
    else
        step<0>(m, g, signs, pos);
}

void flip_segments::close(int g, group_model &m) {
    const group_arrays arrays = arrays_of(m);
    if (!arrays.open()) return;
    node_pool &pool = pools_[static_cast<size_t>(m.n)];
    int32_t *const head = arrays.head;
    // The best path's segments in order, each ending where the next begins, the last at the last
    // site. A path that ends in a flip pays for leaving it, as one that enters a flip at the first
    // site pays for entering: else a flip near the end would run on to it wherever the sites after
    // it hold less than a switch's worth of evidence against it.
    const fixed *const score = arrays.score;
    int best = 0;
    for (int s = 1; s < m.states; s++)
        if (score[s] - switch_cost_ > score[best] - (best ? switch_cost_ : 0)) best = s;
    chain_.clear();
    for (int id = head[best]; id >= 0; id = pool.at(id).parent) chain_.push_back(id);
    for (size_t k = chain_.size() - 1; k > 0; k--)
        emit(g, m, pool, chain_[k], end_at(pool, chain_[k - 1]), pool.at(chain_[k - 1]).state);
    const flipped_pair last = flipped_of(m.n, pool.at(chain_[0]).state);
    const auto count_of = [&](int member) { return member < 0 ? member_count{} : arrays.count[member]; };
    emit(g, m, pool, chain_[0], {{count_of(last.first), count_of(last.second)}, arrays.state_score()}, 0);
    for (int s = 0; s < m.states; s++) {
        release(pool, head[s]);
        head[s] = -1;
    }
}

void flip_segments::end_stretch() {
    for (size_t g = 0; g < groups_.size(); g++) close(static_cast<int>(g), groups_[g]);
}

std::vector<flip_region> flip_segments::take_regions() { return std::exchange(regions_, {}); }

std::vector<flip_undecided> flip_segments::take_undecided() { return std::exchange(undecided_, {}); }

}  // namespace breltaphase
