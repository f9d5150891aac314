// The report's text.
#include "report_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace breltaphase {

namespace {

// "00" to "99", for numbers written two digits at a time.
constexpr auto digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (int k = 0; k < 100; k++) {
        pairs[static_cast<size_t>(2 * k)] = static_cast<char>('0' + k / 10);
        pairs[static_cast<size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
    }
    return pairs;
}();

// 10^0 to 10^19.
constexpr auto powers_of_10 = [] {
    std::array<uint64_t, 20> powers{};
    for (uint64_t k = 0, v = 1; k < powers.size(); k++, v *= 10) powers[k] = v;
    return powers;
}();

// The digits of u: 1 for 0. As many as u | 1 has, whose bit length is never 0: log10 from the
// bit length (1233 / 4096 ~ log10 2), then one more where u reaches the next power of 10.
int digits_of(uint64_t u) {
    u |= 1;
    const auto t = static_cast<size_t>((64 - std::countl_zero(u)) * 1233 >> 12);
    return static_cast<int>(t) + (u >= powers_of_10[t]);
}

// A number in base 10, written from its last digits, two at a time: snprintf costs more than the
// rest of a row. Room for 20 characters: the digits of INT64_MIN and its sign.
char *put(char *p, int64_t v) {
    if (v < 0) *p++ = '-';
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char *const end = p + digits_of(u);
    for (p = end; u >= 100; u /= 100) {
        p -= 2;
        memcpy(p, digit_pairs.data() + 2 * (u % 100), 2);
    }
    if (u >= 10)
        memcpy(p - 2, digit_pairs.data() + 2 * u, 2);
    else
        p[-1] = static_cast<char>('0' + u);
    return end;
}

std::string decimal(int64_t v) {
    char buf[20];
    return {buf, put(buf, v)};
}

// A row's fields are numbers and names, each written in place: a field appended at a time costs
// more than the rest of the row.
constexpr size_t room_for(int64_t) { return 20; }
size_t room_for(std::string_view name) { return name.size(); }

// A name by copies of fixed sizes, two of them overlapping where it is not their size: they
// compile to a move or two, where memcpy() costs a call, for the short names a report is mostly
// made of.
char *put(char *p, std::string_view name) {
    const char *s = name.data();
    const size_t n = name.size();
    if (n >= 8 && n <= 16) {
        memcpy(p, s, 8);
        memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(p, s, 4);
        memcpy(p + n - 4, s + n - 4, 4);
    } else {
        memcpy(p, s, n);
    }
    return p + n;
}

// Rows written at the end of a text: its string grows ahead of them, so that a row is written in
// room already there, and is cut to what was written when the writer goes. Whenever the text
// reaches spill_size it goes to spill, and its room is used again.
class row_writer {
   public:
    row_writer(std::string &text, const report_spill &spill)
        : text_(text), size_(text.size()), spill_(spill) {}
    row_writer(const row_writer &) = delete;
    row_writer &operator=(const row_writer &) = delete;
    ~row_writer() { text_.resize(size_); }

    void append(std::string_view s) { wrote(put(room(s.size()), s)); }
    // One row: the section's name (three letters), then its fields, each after a tab.
    template <typename... T>
    void row(const char (&section)[4], const T &...fields) {
        char *p = room(3 + (... + (1 + room_for(fields))) + 1);
        memcpy(p, section, 3);
        p += 3;
        ((*p++ = '\t', p = put(p, fields)), ...);
        *p++ = '\n';
        wrote(p);
    }

   private:
    // Made by steps that double from a row's, so that a writer of a few rows grows the text by
    // about what they take, and one of many by few steps.
    char *room(size_t n) {
        if (text_.size() - size_ < n) {
            step_ = std::max(n, 2 * step_);
            text_.resize(size_ + step_);
        }
        return text_.data() + size_;
    }
    void wrote(const char *end) {
        size_ = static_cast<size_t>(end - text_.data());
        if (size_ >= spill_size) {
            spill_(std::string_view(text_.data(), size_));
            size_ = 0;
        }
    }
    std::string &text_;
    size_t size_, step_ = 0;
    const report_spill &spill_;
};

// The samples of a group, as one field: "." for none.
struct group_names {
    const member_name *first;
    int n;
};
group_names names_of_group(const concordance &c, int g, const std::vector<member_name> &names) {
    const int first = g ? c.group_end(g - 1) : 0;
    return {names.data() + first, c.group_end(g) - first};
}
size_t room_for(group_names g) {
    size_t n = g.n == 0;
    for (int k = 0; k < g.n; k++) n += g.first[k].sample().size() + 1;
    return n;
}
char *put(char *p, group_names g) {
    if (g.n == 0) *p++ = '.';
    for (int k = 0; k < g.n; k++) {
        if (k) *p++ = ',';
        p = put(p, g.first[k].sample());
    }
    return p;
}

// A score, with one decimal.
struct one_decimal {
    double v;
};
constexpr size_t room_for(one_decimal) { return 32; }
char *put(char *p, one_decimal d) { return p + snprintf(p, 32, "%.1f", d.v); }

std::string general(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Rows by their owner (a member or a group), contig and position.
template <class Row, class Owner>
std::vector<Row> sorted_rows(std::vector<Row> rows, Owner owner) {
    // Over pointers, and without std::tie(): the comparisons of vector iterators and of tuples go
    // through a helper object of libstdc++ that an unoptimised build exports from the plugin.
    std::sort(rows.data(), rows.data() + rows.size(), [&](const Row &a, const Row &b) {
        return owner(a) != owner(b)   ? owner(a) < owner(b)
               : a.contig != b.contig ? a.contig < b.contig
                                      : a.first < b.first;
    });
    return rows;
}

// The samples of group g that a stretch has flipped, or (flipped false) the rest, as one field.
std::string names_in(const concordance &c, int g, const undecided_region &u, bool flipped,
                     const std::vector<member_name> &names) {
    std::string field;
    for (int j = g ? c.group_end(g - 1) : 0; j < c.group_end(g); j++) {
        if ((j == u.entries[0] || j == u.entries[1]) != flipped) continue;
        if (!field.empty()) field += ',';
        field += names[static_cast<size_t>(j)].sample();
    }
    return field;
}

std::string_view identity_word(identity verdict) {
    switch (verdict) {
        case identity::same: return "same";
        case identity::other: return "other";
        default: return ".";
    }
}

}  // namespace

void identity_warnings(const concordance &c, const std::vector<member_name> &names,
                       const char *duplicates_fname, const report_spill &warn) {
    std::string text;
    for (int j = 0; j < static_cast<int>(c.members().size()); j++) {
        if (c.member_identity_of(j) != identity::other) continue;
        const member_counts &m = c.members()[static_cast<size_t>(j)];
        const member_name &n = names[static_cast<size_t>(j)];
        text +=
            "Warning: the sample " + std::string(n.sample()) + " of " + std::string(n.input()) +
            ", in the group of line " + decimal(c.entry_group(j) + 1) + " of " + duplicates_fname +
            ", is someone else than the rest of its group: its allelic-shift sign agrees with theirs at " +
            decimal(m.agree) + " of " + decimal(m.agree + m.disagree) + " compared sites";
        if (const int mate = c.closest_mate(j); mate >= 0) {
            const genotype_counts gt = c.with_mate(j, mate);
            text += ", and its genotypes differ from those of its closest mate " +
                    std::string(names[static_cast<size_t>(mate)].sample()) + " at " + decimal(gt.discordant) +
                    " of " + decimal(gt.nonref) + " non-reference sites";
        }
        text += "; no flipped region is proposed for it\n";
        warn(text);
        text.clear();
    }
}

std::string report_head(const concordance &c) {
    std::string text =
        "# bcftools +breltaphase-stats: how the members of each duplicate group agree in the sign of their\n"
        "# allelic shifts. A member is informative at a site where it is a phased heterozygote with a\n"
        "# non-zero shift; it is compared with the sign of the sum of its group's other informative members\n"
        "# there, when that sum is not 0. Groups are numbered by their line in the duplicates file.\n";
    if (c.window()) {
        text += "# WIN, agreement along the contigs: windows of " + decimal(c.window()) +
                " compared sites per member\n";
        text += "# WIN\t[2]group\t[3]sample\t[4]input\t[5]contig\t[6]first\t[7]last\t[8]agree\t[9]disagree\n";
    }
    return text;
}

void append_windows(std::string &text, const concordance &c, const std::vector<agreement_window> &windows,
                    const std::vector<member_name> &names, const report_spill &spill) {
    row_writer rows(text, spill);
    for (const agreement_window &w : windows) {
        const member_name &m = names[static_cast<size_t>(w.entry)];
        rows.row("WIN", c.entry_group(w.entry) + 1, m.sample(), m.input(),
                 c.contigs()[static_cast<size_t>(w.contig)], w.first, w.last, w.agree, w.disagree);
    }
}

void append_report_tail(std::string &text, const concordance &c, const std::vector<member_name> &names,
                        const report_spill &spill) {
    row_writer rows(text, spill);
    rows.append(
        "# GRP, per duplicate group: sites where a member has a record, informative sites (two or more\n"
        "# informative members), those where informative members differ in sign, ties of the vote, and\n"
        "# genotypes the vote turns\n"
        "# "
        "GRP\t[2]group\t[3]members\t[4]samples\t[5]sites\t[6]informative\t[7]discordant\t[8]ties\t[9]"
        "turned\n");
    for (int g = 0; g < c.n_groups(); g++) {
        const group_counts &gc = c.groups()[static_cast<size_t>(g)];
        const group_names samples = names_of_group(c, g, names);
        if (!samples.n) continue;  // every name dropped by --force-samples: no group to count
        rows.row("GRP", g + 1, samples.n, samples, gc.sites, gc.informative, gc.discordant, gc.ties,
                 gc.turned);
    }
    rows.append(
        "# MEM, per member of each group: informative sites, sites where its sign agrees and disagrees\n"
        "# with the rest of the group, genotypes turned by this group's vote; then whether it is the\n"
        "# group's individual at all: the mate whose genotypes are closest to its own, the sites where\n"
        "# both are called, those where either is not 0/0, and those of them where the two differ\n"
        "# (non-reference discordance, NRD: discordant / nonref); identity: same, or other when its\n"
        "# signs agree with the group's no better than chance or its NRD is far above a duplicate's\n"
        "# (no region is then proposed for it), or . when there is too little evidence to tell\n"
        "# MEM\t[2]group\t[3]sample\t[4]input\t[5]informative\t[6]agree\t[7]disagree\t[8]turned\t[9]"
        "closest\t[10]called\t[11]nonref\t[12]discordant\t[13]identity\n");
    for (int j = 0; j < static_cast<int>(c.members().size()); j++) {
        const member_counts &m = c.members()[static_cast<size_t>(j)];
        const member_name &n = names[static_cast<size_t>(j)];
        const int mate = c.closest_mate(j);
        const genotype_counts gt = mate < 0 ? genotype_counts{} : c.with_mate(j, mate);
        rows.row("MEM", c.entry_group(j) + 1, n.sample(), n.input(), m.informative, m.agree, m.disagree,
                 m.turned, mate < 0 ? std::string_view(".") : names[static_cast<size_t>(mate)].sample(),
                 gt.called, gt.nonref, gt.discordant, identity_word(c.member_identity_of(j)));
    }
    rows.append(
        "# MCT, per member and contig where it was compared: sites where its sign agrees and disagrees\n"
        "# with the rest of the group there\n"
        "# MCT\t[2]group\t[3]sample\t[4]input\t[5]contig\t[6]agree\t[7]disagree\n");
    for (const contig_agreement &a : c.contig_agreements()) {
        const member_name &n = names[static_cast<size_t>(a.entry)];
        rows.row("MCT", c.entry_group(a.entry) + 1, n.sample(), n.input(),
                 c.contigs()[static_cast<size_t>(a.contig)], a.agree, a.disagree);
    }
    rows.append(
        "# REG, candidate flipped regions of members of groups of three or more: stretches where the most\n"
        "# likely path of the group's model has the member's sign inverted (switch rate " +
        general(c.switch_rate()) +
        "): the member's\n"
        "# compared sites there, those where it disagrees with the others, and the log-likelihood ratio of\n"
        "# its flip over none\n"
        "# "
        "REG\t[2]group\t[3]sample\t[4]input\t[5]contig\t[6]first\t[7]last\t[8]sites\t[9]disagree\t[10]"
        "score\n");
    for (const candidate_region &r :
         sorted_rows(c.regions(), [](const candidate_region &x) { return x.entry; })) {
        const member_name &n = names[static_cast<size_t>(r.entry)];
        rows.row("REG", c.entry_group(r.entry) + 1, n.sample(), n.input(),
                 c.contigs()[static_cast<size_t>(r.contig)], r.first, r.last, r.sites, r.disagree,
                 one_decimal{r.score});
    }
    rows.append(
        "# TWO, groups of two: where their members disagree, nothing tells which of them is flipped, so no\n"
        "# region is proposed for them\n"
        "# TWO\t[2]group\t[3]samples\n");
    for (int g = 0; g < c.n_groups(); g++)
        if (const group_names samples = names_of_group(c, g, names); samples.n == 2)
            rows.row("TWO", g + 1, samples);
    rows.append(
        "# AMB, stretches where a group cannot tell which of its members are flipped: its samples flipped\n"
        "# there read the same as the rest of the group flipped. In a group of four, two stand against the\n"
        "# other two; in a group of three, a member's stretch that runs straight into others' on both "
        "sides,\n"
        "# or one of two that run into each other, reads as well as the other two flipped and overlapping.\n"
        "# No region is proposed for them. The first and last of the samples' compared sites in the\n"
        "# stretch, the samples, and the others they could as well be\n"
        "# AMB\t[2]group\t[3]contig\t[4]first\t[5]last\t[6]samples\t[7]or_samples\n");
    for (const undecided_region &u :
         sorted_rows(c.undecided(), [](const undecided_region &x) { return x.group; }))
        rows.row("AMB", u.group + 1, c.contigs()[static_cast<size_t>(u.contig)], u.first, u.last,
                 names_in(c, u.group, u, true, names), names_in(c, u.group, u, false, names));
}

std::string flipped_regions_text(const concordance &c, const std::vector<member_name> &names) {
    // Per member (its input and sample), its runs in contig and position order, merged.
    struct region {
        int input, sample, contig;
        int64_t first, last;
        int entry;  // the member's first entry, for the order of the members
    };
    std::vector<region> regions;
    for (const candidate_region &r : c.regions()) {
        const int input = c.entry_input(r.entry), sample = c.entry_sample(r.entry);
        if (!names[static_cast<size_t>(r.entry)].addressable()) continue;
        int first = r.entry;
        for (int j = 0; j < r.entry; j++)
            if (c.entry_input(j) == input && c.entry_sample(j) == sample) {
                first = j;
                break;
            }
        regions.push_back({input, sample, r.contig, r.first, r.last, first});
    }
    std::sort(regions.data(), regions.data() + regions.size(), [](const region &a, const region &b) {
        return a.entry != b.entry     ? a.entry < b.entry
               : a.contig != b.contig ? a.contig < b.contig
                                      : a.first < b.first;
    });
    std::string text =
        "# Candidate flipped regions from bcftools +breltaphase-stats: stretches where the sample's "
        "allelic-shift sign ran against its duplicate group's (switch rate " +
        general(c.switch_rate()) + ")\n";
    for (size_t k = 0; k < regions.size();) {
        region merged = regions[k];
        for (k++; k < regions.size() && regions[k].entry == merged.entry &&
                  regions[k].contig == merged.contig && regions[k].first <= merged.last;
             k++)
            merged.last = std::max(merged.last, regions[k].last);
        text += c.contigs()[static_cast<size_t>(merged.contig)] + ":" + decimal(merged.first) + "-" +
                decimal(merged.last) + "\t";
        text += names[static_cast<size_t>(merged.entry)].sample();
        text += '\n';
    }
    return text;
}

}  // namespace breltaphase
