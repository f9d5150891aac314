// Shared routines of the brelta plugin family, built into the plugin and exported.
#include "brelta.h"

#include <htslib/ksort.h>

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// The generated routines are exported with C names: sibling plugins look them up by name.
// The macro body mixes int, size_t and double freely.
extern "C" {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
KSORT_INIT2(float, BRELTA_EXPORT, float, ks_lt_generic)
#pragma GCC diagnostic pop
}  // extern "C"

namespace {

bool is_separator(char c, char delimiter) {
    return delimiter ? c == delimiter : isspace(static_cast<unsigned char>(c)) != 0;
}

// The end of the column that starts at ss: the next separator or the terminating NUL.
char *column_end(char *ss, char delimiter) {
    while (*ss && !is_separator(*ss, delimiter)) ss++;
    return ss;
}

// The start of the next column after the separator at se; runs of white space count as one
// separator when the delimiter is 0.
char *next_column(char *se, char delimiter) {
    if (!*se) return se;
    se++;
    if (!delimiter)
        while (*se && isspace(static_cast<unsigned char>(*se))) se++;
    return se;
}

void add_column(tsv_t *tsv, size_t &mcols, const char *ss, const char *se) {
    mcols = hts_realloc_or_die(static_cast<size_t>(tsv->ncols) + 1, mcols, sizeof mcols, sizeof(tsv_col_t), 0,
                               reinterpret_cast<void **>(&tsv->cols), __func__);
    tsv_col_t &col = tsv->cols[tsv->ncols++];
    col.name = nullptr;
    col.setter = nullptr;
    const size_t len = static_cast<size_t>(se - ss);
    if (!(len == 1 && *ss == '-')) col.name = strndup(ss, len);
}

const float median_none = std::bit_cast<float>(0x7fc00000u);

}  // namespace

extern "C" {

tsv_t *tsv_init_delimiter(const char *str, char delimiter) {
    tsv_t *tsv = static_cast<tsv_t *>(calloc(1, sizeof(tsv_t)));
    if (!*str) return tsv;
    // The list is only read; the column helpers take char* because the parser shares them.
    char *ss = const_cast<char *>(str);
    size_t mcols = 0;
    for (;;) {
        char *se = column_end(ss, delimiter);
        add_column(tsv, mcols, ss, se);
        if (!*se) break;
        ss = next_column(se, delimiter);
        if (!*ss) break;  // a trailing separator adds no column
    }
    return tsv;
}

int tsv_parse_delimiter(tsv_t *tsv, bcf1_t *rec, char *str, char delimiter) {
    tsv->icol = 0;
    tsv->ss = tsv->se = str;
    if (!*str) return -1;
    int nread = 0;
    while (*tsv->ss && tsv->icol < tsv->ncols) {
        tsv->se = column_end(tsv->ss, delimiter);
        const tsv_col_t &col = tsv->cols[tsv->icol];
        if (col.setter) {
            if (col.setter(tsv, rec, col.usr) < 0) return -1;
            nread++;
        }
        // A setter may have moved se and icol: continue from where it left them.
        tsv->ss = tsv->se = next_column(tsv->se, delimiter);
        tsv->icol++;
    }
    return nread ? 0 : -1;
}

int tsv_read_sample_id(tsv_t *tsv, bcf1_t *rec, void *usr) {
    const bcf_hdr_t *hdr = reinterpret_cast<const bcf_hdr_t *>(rec);
    const char saved = *tsv->se;
    *tsv->se = 0;
    *static_cast<int *>(usr) = bcf_hdr_id2int(hdr, BCF_DT_SAMPLE, tsv->ss);
    *tsv->se = saved;
    return 0;
}

int tsv_read_computed_gender(tsv_t *tsv, bcf1_t *, void *usr) {
    int &computed_gender = *static_cast<int *>(usr);
    const int len = static_cast<int>(tsv->se - tsv->ss);
    if (len > 0) {
        switch (toupper(static_cast<unsigned char>(*tsv->ss))) {
            case 'M': computed_gender = 1; return 0;
            case 'F': computed_gender = 2; return 0;
            case 'K': computed_gender = 3; return 0;
            case 'N':
            case 'U': computed_gender = 0; return 0;
            default: break;
        }
        // A bounded copy keeps strtol from running on into the next column.
        const std::string text(tsv->ss, static_cast<size_t>(len));
        char *end = nullptr;
        const long value = strtol(text.c_str(), &end, 0);
        if (end != text.c_str()) {
            computed_gender = static_cast<int>(value);
            return 0;
        }
    }
    error(
        "Could not parse gender %.*s\n(Acceptable values: 1/M/m = male, 2/F/f = female, 0/U/u/N/n = "
        "missing)\n",
        len, tsv->ss);
}

float get_median(const float *v, int n, const int *imap) {
    if (n <= 0) return median_none;
    float *w = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(n)));
    if (!w) return median_none;
    size_t j = 0;
    for (int i = 0; i < n; i++) {
        const float value = imap ? v[imap[i]] : v[i];
        if (value == value) w[j++] = value;  // leaves out NaN
    }
    float median = median_none;
    if (j) {
        const size_t mid = j / 2;
        median = ks_ksmall_float(j, w, mid);
        if (j % 2 == 0) {
            // After the selection the lower middle value is the largest of w[0..mid-1].
            float lower = w[0];
            for (size_t k = 1; k < mid; k++)
                if (w[k] > lower) lower = w[k];
            const float sum = lower + median;
            median = sum * 0.5f;
        }
    }
    free(w);
    return median;
}

}  // extern "C"
