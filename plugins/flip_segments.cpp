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

// log(1 + e^x) without overflow.
double softplus(double x) { return std::max(x, 0.0) + std::log1p(std::exp(-std::fabs(x))); }

double logistic(double x) { return 1 / (1 + std::exp(-x)); }

}  // namespace

flip_segments::flip_segments(double switch_rate) : switch_cost_(-std::log(switch_rate)) {}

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

// A segment of state from the site at pos on, after the segment `parent` of state `from`.
int flip_segments::new_node(int state, int parent, int64_t pos, const group_model &m, int from) {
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
    n.start = pos;
    snapshot(n, m, from);
    return id;
}

// What a segment starting now records: its member's tally, that of the state it comes from
// (whose segment ends here), and every member's score.
void flip_segments::snapshot(node &n, const group_model &m, int from) const {
    n.first = -1;
    if (n.state) n.own = m.tally[static_cast<size_t>(n.state) - 1];
    if (from > 0) n.ends = m.tally[static_cast<size_t>(from) - 1];
    n.scores.resize(m.tally.size());
    for (size_t k = 0; k < m.tally.size(); k++) n.scores[k] = m.tally[k].score;
}

void flip_segments::release(int id) {
    while (id >= 0 && --nodes_[static_cast<size_t>(id)].refs == 0) {
        free_.push_back(id);
        id = nodes_[static_cast<size_t>(id)].parent;
    }
}

// A stretch starts in "none"; every other state's path enters it at the first site.
void flip_segments::open(group_model &m, int64_t pos) {
    const int root = new_node(0, -1, pos, m, -1);
    m.head[0] = root;
    m.score[0] = 0;
    for (int s = 1; s <= m.n; s++) {
        m.head[static_cast<size_t>(s)] = new_node(s, root, pos, m, 0);
        m.score[static_cast<size_t>(s)] = -switch_cost_;
    }
    m.open = true;
}

// A segment ending where its member's tally is `end` and the members' scores are `scores`.
void flip_segments::emit(int g, const node &segment, const flip_tally &end,
                         const std::vector<double> &scores) {
    if (!segment.state) return;
    const flip_tally &from = segment.own;
    if (end.sites == from.sites) return;  // no compared site of its member: nothing to turn
    // It must beat every other state over the segment, by a switch's cost.
    const auto k = static_cast<size_t>(segment.state) - 1;
    double other = 0;
    for (size_t j = 0; j < scores.size(); j++)
        if (j != k) other = std::max(other, scores[j] - segment.scores[j]);
    if (end.score - from.score - other < switch_cost_) return;
    regions_.push_back({g, segment.state - 1, segment.first >= 0 ? segment.first : segment.start, end.last,
                        end.sites - from.sites, end.disagree - from.disagree, end.score - from.score});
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
        emit(g, nodes_[static_cast<size_t>(chain_[k])], nodes_[static_cast<size_t>(chain_[k - 1])].ends,
             nodes_[static_cast<size_t>(chain_[k - 1])].scores);
    node &shared = nodes_[static_cast<size_t>(chain_[0])];
    const int older = shared.parent;
    shared.parent = -1;
    release(older);
}

// One step of expectation-maximisation, online: each informative member's chance of a wrong
// sign given the site's signs and the rates as they stand.
void flip_segments::learn_noise(group_model &m, const int8_t *signs, const std::vector<double> &weight) {
    double odds = 0;  // of a positive true sign
    for (int k = 0; k < m.n; k++) odds += signs[k] * weight[static_cast<size_t>(k)];
    const double positive = logistic(odds);
    for (int k = 0; k < m.n; k++) {
        const int s = signs[k];
        if (!s) continue;
        m.seen[static_cast<size_t>(k)] = m.seen[static_cast<size_t>(k)] * memory + 1;
        m.wrong[static_cast<size_t>(k)] =
            m.wrong[static_cast<size_t>(k)] * memory + (s > 0 ? 1 - positive : positive);
    }
}

void flip_segments::observe(int g, const int8_t *signs, int64_t pos) {
    group_model &m = groups_[static_cast<size_t>(g)];
    if (!m.open) open(m, pos);
    const auto n = static_cast<size_t>(m.n);
    weight_.resize(n);
    emission_.resize(n + 1);
    // The emissions less a term common to all states: with w_k = log((1 - p_k) / p_k) and D the
    // sum of s_k w_k, none flipped gives log(1 + e^D), member k flipped s_k w_k + log(1 + e^(D - 2 s_k w_k)).
    double sum = 0;
    for (size_t k = 0; k < n; k++) {
        const double p = noise(g, static_cast<int>(k));
        weight_[k] = std::log((1 - p) / p);
        sum += signs[k] * weight_[k];
    }
    emission_[0] = softplus(sum);
    for (size_t k = 0; k < n; k++) {
        const double sw = signs[k] * weight_[k];
        emission_[k + 1] = signs[k] ? sw + softplus(sum - 2 * sw) : emission_[0];
    }

    // Viterbi: stay, or come from the best state at the switch cost. The best state's head is
    // left as it is, so the new segments may point to it.
    const auto best = static_cast<size_t>(std::max_element(m.score.begin(), m.score.end()) - m.score.begin());
    const double from_best = m.score[best] - switch_cost_;
    bool moved = false;
    for (size_t s = 0; s <= n; s++) {
        if (s == best || m.score[s] >= from_best) {
            m.score[s] += emission_[s];
            continue;
        }
        m.score[s] = from_best + emission_[s];
        int &head = m.head[s];
        node &h = nodes_[static_cast<size_t>(head)];
        if (h.refs == 1 && h.parent == m.head[best]) {
            // Its segment had come from the same one, and nothing follows it: it starts here instead.
            h.start = pos;
            snapshot(h, m, static_cast<int>(best));
            continue;
        }
        const int old = head;
        head = new_node(static_cast<int>(s), m.head[best], pos, m, static_cast<int>(best));
        release(old);
        moved = true;
    }

    // The members' tallies, and the first compared site of the segments open in their flip.
    int total = 0;
    for (size_t k = 0; k < n; k++) total += signs[k];
    for (size_t k = 0; k < n; k++) {
        if (!signs[k]) continue;
        flip_tally &t = m.tally[k];
        t.score += emission_[k + 1] - emission_[0];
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
    if (now == 0) learn_noise(m, signs, weight_);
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
    scores_.resize(m.tally.size());
    for (size_t k = 0; k < m.tally.size(); k++) scores_[k] = m.tally[k].score;
    if (last.state) emit(g, last, m.tally[static_cast<size_t>(last.state) - 1], scores_);
    for (int parent; (parent = nodes_[static_cast<size_t>(id)].parent) >= 0; id = parent)
        emit(g, nodes_[static_cast<size_t>(parent)], nodes_[static_cast<size_t>(id)].ends,
             nodes_[static_cast<size_t>(id)].scores);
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
