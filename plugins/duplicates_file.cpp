#include "duplicates_file.h"

#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bcftools.h"
#include "brelta.h"
#include "file_opening.h"
#include "hts_owners.h"

namespace breltaphase {

namespace {

// The table as it is read, its arrays grown through htslib, which ends the process, naming the
// reader, when memory runs out.
class table_builder {
   public:
    int n_members() const { return n_ids_; }
    void add_member(sample_ref s) {
        grow(&table_.hdr_ids, &m_hdr_ids_);
        grow(&table_.smpl_ids, &m_smpl_ids_);
        table_.hdr_ids[n_ids_] = s.input;
        table_.smpl_ids[n_ids_] = s.sample;
        n_ids_++;
    }
    // Ends a group at the members added so far.
    void end_group() {
        const int n = table_.n_idxs + 1;
        if (n > m_idxs_) grow_to(n, &table_.idxs, &m_idxs_);
        table_.idxs[table_.n_idxs++] = n_ids_;
    }
    const duplicate_table &table() const { return table_; }
    duplicate_table take() { return std::move(table_); }

   private:
    void grow(int **arr, int *m) const {
        if (n_ids_ + 1 > *m) grow_to(n_ids_ + 1, arr, m);
    }
    static void grow_to(int n, int **arr, int *m) {
        *m = static_cast<int>(hts_realloc_or_die(static_cast<size_t>(n), static_cast<size_t>(*m), sizeof *m,
                                                 sizeof **arr, 0, reinterpret_cast<void **>(arr),
                                                 "read_duplicates"));
    }
    duplicate_table table_;
    int n_ids_ = 0, m_hdr_ids_ = 0, m_smpl_ids_ = 0, m_idxs_ = 0;
};

// The names that --force-samples dropped, for one warning line: how many, and the first few.
class dropped_names {
   public:
    void add(const char *name) {
        if (n_++ < shown) names_.emplace_back(name);
    }
    int count() const { return n_; }
    void add_group_emptied() { groups_emptied_++; }
    void warn(const char *fn) const {
        if (!n_) return;
        std::string list;
        for (const std::string &name : names_) list += (list.empty() ? "" : ", ") + name;
        if (n_ > shown) list += ", ...";
        // snprintf, not std::to_string: its digit table would be one more exported symbol.
        char groups[64] = "";
        if (groups_emptied_)
            snprintf(groups, sizeof groups, "; %d group%s no name left", groups_emptied_,
                     groups_emptied_ == 1 ? " has" : "s have");
        fprintf(stderr, "Warning: --force-samples dropped %d name%s of %s that no input holds: %s%s\n", n_,
                n_ == 1 ? "" : "s", fn, list.c_str(), groups);
    }

   private:
    static constexpr int shown = 3;
    int n_ = 0;
    int groups_emptied_ = 0;
    std::vector<std::string> names_;
};

// Adds the members that a line names: the runs of characters other than a tab (so empty fields
// count for nothing), each ended in place. Stops the run at a name that no input holds, unless
// force_samples drops it.
void add_members(char *line, const sample_names &names, int force_samples, dropped_names &dropped,
                 table_builder &table) {
    for (char *p = line; *p;) {
        if (*p == '\t') {
            p++;
            continue;
        }
        const char *name = p;
        p += strcspn(p, "\t");
        const auto n = static_cast<size_t>(p - name);
        if (*p) *p++ = '\0';
        if (const sample_ref s = names.find(name, n); s.found())
            table.add_member(s);
        else if (!force_samples)
            error("Cannot find sample %s in the headers\n", name);
        else
            dropped.add(name);
    }
}

// Warns of every member of the last group (members [first, end)) named twice in it: its vote
// counts twice.
void warn_named_twice(const char *fn, const sample_names &names, const duplicate_table &t, int first) {
    const int end = t.idxs[t.n_idxs - 1];
    const auto member = [&](int j) { return sample_ref{t.hdr_ids[j], t.smpl_ids[j]}; };
    for (int j = first + 1; j < end; j++) {
        // Once per name: only at its second naming.
        int earlier = 0;
        for (int m = first; m < j; m++) earlier += member(m) == member(j);
        if (earlier == 1)
            fprintf(stderr,
                    "Warning: the sample %s is named more than once in the group of line %d of %s: its vote "
                    "counts as often\n",
                    names.name_of(member(j)), t.n_idxs, fn);
    }
}

// After the empty line that ends the duplicates file: warns when lines with text follow it,
// which are not read.
void warn_after_empty_line(htsFile *fp, kstring_t *str, const char *fn, int line_no) {
    int unread = 0, ret;
    while ((ret = hts_getline(fp, KS_SEP_LINE, str)) >= 0) unread += ret > 0;
    if (unread)
        fprintf(stderr,
                "Warning: the empty line %d ends the duplicates file %s: the %d line%s with text after it %s "
                "not read\n",
                line_no, fn, unread, unread == 1 ? "" : "s", unread == 1 ? "is" : "are");
}

}  // namespace

duplicate_table read_duplicate_table(const char *fn, const sample_names &names, int force_samples) {
    hts::file_ptr fp(open_text(fn));
    if (!fp) error("Could not open %s: %s\n", fn, open_failure(fn, errno, file_kind::text).c_str());

    hts::kstring line;
    dropped_names dropped;
    table_builder table;
    int ret;
    while ((ret = hts_getline(fp.get(), KS_SEP_LINE, &line.s)) > 0) {
        const int first = table.n_members(), dropped_before = dropped.count();
        add_members(line.s.s, names, force_samples, dropped, table);
        if (table.n_members() == first && dropped.count() > dropped_before) dropped.add_group_emptied();
        table.end_group();
        warn_named_twice(fn, names, table.table(), first);
    }
    const int n_groups = table.table().n_idxs;
    if (ret == 0) warn_after_empty_line(fp.get(), &line.s, fn, n_groups + 1);
    dropped.warn(fn);
    if (!n_groups) fprintf(stderr, "Warning: the duplicates file %s holds no group\n", fn);
    return table.take();
}

int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples) {
    duplicate_table t = read_duplicate_table(fn, sample_names(srs), force_samples);
    *hdr_ids = std::exchange(t.hdr_ids, nullptr);
    *smpl_ids = std::exchange(t.smpl_ids, nullptr);
    *idxs = std::exchange(t.idxs, nullptr);
    return t.n_idxs;
}

}  // namespace breltaphase
