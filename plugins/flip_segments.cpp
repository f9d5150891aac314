#include "flip_segments.h"

#include <algorithm>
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

// What libm gives (log, exp) is taken to a grid of 2^-24 before the model uses it: libm may differ
// in the last bit between machines (x86-64's glibc picks an FMA variant where the CPU has one),
// and the regions, which follow from sums of these values, must not. Sums of grid values are
// exact well beyond any score a path reaches, so the Viterbi steps give the same path everywhere
// (the build keeps the compiler from fusing multiplies and adds for the same reason).
double on_grid(double x) {
    constexpr double scale = 1 << 24;
    return std::nearbyint(x * scale) / scale;
}

// log(1 + e^x) without overflow.
double softplus(double x) { return on_grid(std::max(x, 0.0) + std::log1p(std::exp(-std::fabs(x)))); }

double logistic(double x) { return on_grid(1 / (1 + std::exp(-x))); }

}  // namespace

flip_segments::flip_segments(double switch_rate) : switch_cost_(on_grid(-std::log(switch_rate))) {}

int flip_segments::add_group(int members) {
    group_model m;
    m.n = members;
    m.score.assign(static_cast<size_t>(members) + 1, 0);
    m.head.assign(static_cast<size_t>(members) + 1, -1);
    m.tally.resize(static_cast<size_t>(members));
    m.wrong.assign(static_cast<size_t>(members), prior_sites * prior_rate);
    m.seen.assign(static_cast<size_t>(members), prior_sites);
    groups_.push_back(std::move(m));
    return static_cast<int>(groups_.size()) - 1;
}

double flip_segments::noise(int g, int member) const {
    const group_model &m = groups_[static_cast<size_t>(g)];
    const auto k = static_cast<size_t>(member);
    return std::clamp(m.wrong[k] / m.seen[k], lowest_rate, highest_rate);
}

// A segment of state from the site at pos on, after the segment `parent`.
int flip_segments::new_node(int state, int parent, int64_t pos, const group_model &m) {
    int id;
    if (free_.empty()) {
        nodes_.emplace_back();
        id = static_cast<int>(nodes_.size()) - 1;
    } else {
        id = free_.back();
        free_.pop_back();
    }
    if (parent >= 0) nodes_[static_cast<size_t>(parent)].refs++;
    node &n = nodes_[static_cast<size_t>(id)];
    n.state = state;
    n.parent = parent;
    n.refs = 1;
    n.first = -1;
    n.start = pos;
    n.tally.assign(m.tally.begin(), m.tally.end());
    return id;
}

void flip_segments::release(int id) {
    while (id >= 0 && --nodes_[static_cast<size_t>(id)].refs == 0) {
        free_.push_back(id);
        id = nodes_[static_cast<size_t>(id)].parent;
    }
}

// A stretch starts in "none"; every other state's path enters it at the first site.
void flip_segments::open(group_model &m, int64_t pos) {
    const int root = new_node(0, -1, pos, m);
    m.head[0] = root;
    m.score[0] = 0;
    for (int s = 1; s <= m.n; s++) {
        m.head[static_cast<size_t>(s)] = new_node(s, root, pos, m);
        m.score[static_cast<size_t>(s)] = -switch_cost_;
    }
    m.open = true;
}

// A segment ending where the members' tallies are `end`.
void flip_segments::emit(int g, const node &segment, const std::vector<flip_tally> &end) {
    if (!segment.state) return;
    const auto k = static_cast<size_t>(segment.state) - 1;
    const flip_tally &from = segment.tally[k], &to = end[k];
    if (to.sites == from.sites) return;  // no compared site of its member: nothing to turn
    // It must beat every other state over the segment, by a switch's cost.
    double other = 0;
    for (size_t j = 0; j < end.size(); j++)
        if (j != k) other = std::max(other, end[j].score - segment.tally[j].score);
    if (to.score - from.score - other < switch_cost_) return;
    regions_.push_back({g, segment.state - 1, segment.first >= 0 ? segment.first : segment.start, to.last,
                        to.sites - from.sites, to.disagree - from.disagree, to.score - from.score});
}

// Gives out the segments before the last one that every state's path shares: they no longer change.
void flip_segments::settle(int g, group_model &m) {
    // chain_: the common part of the paths, from the latest segment back to the root.
    chain_.clear();
    for (int id = m.head[0]; id >= 0; id = nodes_[static_cast<size_t>(id)].parent) chain_.push_back(id);
    for (int s = 1; s <= m.n && chain_.size() > 1; s++) {
        int id = m.head[static_cast<size_t>(s)];
        auto at = chain_.end();
        for (; id >= 0; id = nodes_[static_cast<size_t>(id)].parent)
            if ((at = std::find(chain_.begin(), chain_.end(), id)) != chain_.end()) break;
        chain_.erase(chain_.begin(), at);
    }
    if (chain_.size() < 2) return;
    // chain_[0] is shared by all; those before it are final, each ending where the next begins.
    for (size_t k = chain_.size() - 1; k > 0; k--)
        emit(g, nodes_[static_cast<size_t>(chain_[k])], nodes_[static_cast<size_t>(chain_[k - 1])].tally);
    node &shared = nodes_[static_cast<size_t>(chain_[0])];
    const int older = shared.parent;
    shared.parent = -1;
    release(older);
}

// A pattern's row of the table: with w_k = log((1 - p_k) / p_k) and D the sum of s_k w_k, the
// emissions less a term common to all states, none flipped log(1 + e^D), member k flipped
// s_k w_k + log(1 + e^(D - 2 s_k w_k)); then, where none is flipped, each informative member's
// chance of a wrong sign given the signs (one step of expectation-maximisation).
void flip_segments::fill_row(const group_model &m, const int8_t *signs, double *row) const {
    const auto n = static_cast<size_t>(m.n);
    double sum = 0;
    for (size_t k = 0; k < n; k++) sum += signs[k] * weight_[k];
    row[0] = softplus(sum);
    for (size_t k = 0; k < n; k++) {
        const double sw = signs[k] * weight_[k];
        row[k + 1] = signs[k] ? sw + softplus(sum - 2 * sw) : row[0];
    }
    const double positive = logistic(sum);
    for (size_t k = 0; k < n; k++) row[n + 1 + k] = signs[k] > 0 ? 1 - positive : signs[k] < 0 ? positive : 0;
}

void flip_segments::set_weights(const group_model &m, int g) {
    weight_.resize(static_cast<size_t>(m.n));
    for (int k = 0; k < m.n; k++) {
        const double p = noise(g, k);
        weight_[static_cast<size_t>(k)] = on_grid(std::log((1 - p) / p));
    }
}

void flip_segments::make_table(group_model &m, int g) {
    const auto n = static_cast<size_t>(m.n), width = 2 * n + 1;
    size_t patterns = 1;
    for (size_t k = 0; k < n; k++) patterns *= 3;
    m.table.resize(patterns * width);
    pattern_.assign(n, -1);
    set_weights(m, g);
    for (size_t p = 0; p < patterns; p++) {
        fill_row(m, pattern_.data(), m.table.data() + p * width);
        for (size_t k = 0; k < n && ++pattern_[k] > 1; k++) pattern_[k] = -1;  // the next, digit by digit
    }
    m.sites_since_table = 0;
    m.table_sites = m.table_sites ? std::min(2 * m.table_sites, last_table_sites) : first_table_sites;
}

const double *flip_segments::pattern_row(group_model &m, int g, const int8_t *signs) {
    const auto n = static_cast<size_t>(m.n);
    if (n > max_table_members) {
        row_.resize(2 * n + 1);
        set_weights(m, g);
        fill_row(m, signs, row_.data());
        return row_.data();
    }
    if (m.table.empty() || m.sites_since_table == m.table_sites) make_table(m, g);
    m.sites_since_table++;
    size_t p = 0;
    for (size_t k = n; k-- > 0;) p = 3 * p + static_cast<size_t>(signs[k] + 1);
    return m.table.data() + p * (2 * n + 1);
}

void flip_segments::observe(int g, const int8_t *signs, int64_t pos) {
    group_model &m = groups_[static_cast<size_t>(g)];
    if (!m.open) open(m, pos);
    const auto n = static_cast<size_t>(m.n);
    const double *emission = pattern_row(m, g, signs);

    // Viterbi: stay, or come from the best state at the switch cost. The best state's head is
    // left as it is, so the new segments may point to it.
    const auto best = static_cast<size_t>(std::max_element(m.score.begin(), m.score.end()) - m.score.begin());
    const double from_best = m.score[best] - switch_cost_;
    bool moved = false;
    for (size_t s = 0; s <= n; s++) {
        if (s == best || m.score[s] >= from_best) {
            m.score[s] += emission[s];
            continue;
        }
        m.score[s] = from_best + emission[s];
        int &head = m.head[s];
        node &h = nodes_[static_cast<size_t>(head)];
        if (h.refs == 1 && h.parent == m.head[best]) {
            // Its segment had come from the same one, and nothing follows it: it starts here instead.
            h.start = pos;
            h.first = -1;
            std::copy(m.tally.begin(), m.tally.end(), h.tally.begin());
            continue;
        }
        const int old = head;
        head = new_node(static_cast<int>(s), m.head[best], pos, m);
        release(old);
        moved = true;
    }

    // The members' tallies, and the first compared site of the segments open in their flip.
    int total = 0;
    for (size_t k = 0; k < n; k++) total += signs[k];
    for (size_t k = 0; k < n; k++) {
        if (!signs[k]) continue;
        flip_tally &t = m.tally[k];
        t.score += emission[k + 1] - emission[0];
        const int others = total - signs[k];
        if (!others) continue;
        t.sites++;
        t.disagree += (others > 0) != (signs[k] > 0);
        t.last = pos;
        node &h = nodes_[static_cast<size_t>(m.head[k + 1])];
        if (h.first < 0) h.first = pos;
    }

    const auto now = static_cast<size_t>(std::max_element(m.score.begin(), m.score.end()) - m.score.begin());
    // Noise is learnt where none is flipped: in a flip, and in stretches that two states explain
    // alike, what is noise depends on which is taken.
    if (now == 0)
        for (size_t k = 0; k < n; k++) {
            if (!signs[k]) continue;
            m.seen[k] = m.seen[k] * memory + 1;
            m.wrong[k] = m.wrong[k] * memory + emission[n + 1 + k];
        }
    const double most = m.score[now];
    for (double &v : m.score) v -= most;
    if (moved) settle(g, m);
}

void flip_segments::close(int g, group_model &m) {
    if (!m.open) return;
    const auto best = static_cast<size_t>(std::max_element(m.score.begin(), m.score.end()) - m.score.begin());
    // The best path's segments, the last ending at the last site.
    int id = m.head[best];
    const node &last = nodes_[static_cast<size_t>(id)];
    emit(g, last, m.tally);
    for (int parent; (parent = nodes_[static_cast<size_t>(id)].parent) >= 0; id = parent)
        emit(g, nodes_[static_cast<size_t>(parent)], nodes_[static_cast<size_t>(id)].tally);
    for (int &head : m.head) {
        release(head);
        head = -1;
    }
    m.open = false;
}

void flip_segments::end_stretch() {
    for (size_t g = 0; g < groups_.size(); g++) close(static_cast<int>(g), groups_[g]);
}

std::vector<flip_region> flip_segments::take_regions() { return std::exchange(regions_, {}); }

}  // namespace breltaphase
