// Host utility routines: versions, fatal errors, write modes and on-the-fly indexing.
#include <htslib/tbx.h>  // for hts_get_bgzfp
#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bcftools.h"

namespace {

// The host release this plugin is built to match.
constexpr const char *host_version = "1.20";

// The length test comes first, so the pointer never lands before the start of a name shorter than
// the ending.
bool ends_with_nocase(std::string_view s, std::string_view ending) {
    return s.size() >= ending.size() &&
           strncasecmp(s.data() + s.size() - ending.size(), ending.data(), ending.size()) == 0;
}

// The file type implied by a recognised ending of the name, else the caller's.
int file_type_from_name(int file_type, const char *fname) {
    if (!fname) return file_type;
    // The index name is cut off first: "out.bcf##idx##x.csi" is judged by "out.bcf" and gives
    // compressed BCF, even if the caller passed FT_VCF.
    const host::name_ending known = host::file_ending(host::split_index_name(fname).first);
    return known.ending.empty() ? file_type : known.file_type;
}

}  // namespace

namespace host {

name_ending file_ending(std::string_view name) {
    // No entry is a suffix of another, so at most one matches and their order does not matter.
    static constexpr name_ending known[] = {
        {".bcf", FT_BCF_GZ}, {".vcf", FT_VCF}, {".vcf.gz", FT_VCF_GZ}, {".vcf.bgz", FT_VCF_GZ}};
    for (const name_ending &k : known)
        if (ends_with_nocase(name, k.ending)) return k;
    return {};
}

std::pair<std::string_view, std::string_view> split_index_name(std::string_view name) {
    // Both results are views into the caller's characters and are valid only as long as those are.
    const size_t at = name.find(HTS_IDX_DELIM);
    if (at == std::string_view::npos) return {name, {}};
    return {name.substr(0, at), name.substr(at + strlen(HTS_IDX_DELIM))};
}

index_file index_for(std::string_view fname, int idx_fmt, bool vcf_output) {
    // The mask drops the 128 flag that write_index_parse() adds. A TBI request on other than VCF
    // output falls back to CSI.
    const bool tbi = (idx_fmt & 127) == HTS_FMT_TBI && vcf_output;
    const auto [data, named] = split_index_name(fname);
    // Equal sizes mean there was no marker, so the index name is derived: "a.vcf.gz" with TBI
    // gives "a.vcf.gz.tbi" and shift 0.
    if (data.size() == fname.size()) return {std::string(fname) + (tbi ? ".tbi" : ".csi"), tbi ? 0 : 14};
    // An explicit name ending in ".tbi" selects shift 0 even when CSI was requested.
    const bool named_tbi = named.size() >= 4 && named.substr(named.size() - 4) == ".tbi";
    return {std::string(named), tbi || named_tbi ? 0 : 14};
}

}  // namespace host

extern "C" {

void version(const char **bcftools_version, const char **htslib_version) {
    *bcftools_version = host_version;
    *htslib_version = hts_version();
}

void error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    exit(-1);
}

void error_errno(const char *format, ...) {
    // Saved first, because the printing below may change errno.
    int eno = errno;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    if (eno)
        fprintf(stderr, ": %s\n", strerror(eno));
    else
        fprintf(stderr, "\n");
    exit(-1);
}

const char *hts_bcf_wmode(int file_type) {
    // Only the bare BCF bit (4) means uncompressed; with FT_GZ added (5) the next test gives "wb".
    if (file_type == FT_BCF) return "wbu";
    if (file_type & FT_BCF) return "wb";
    if (file_type & FT_GZ) return "wz";
    return "w";
}

const char *hts_bcf_wmode2(int file_type, const char *fname) {
    return hts_bcf_wmode(file_type_from_name(file_type, fname));
}

void set_wmode(char *dst, int file_type, const char *fname, int clevel) {
    const char *mode = hts_bcf_wmode2(file_type, fname);
    // A level outside 0 to 9 means none was chosen, and the mode is copied without a digit.
    if (clevel < 0 || clevel > 9) {
        strcpy(dst, mode);
        return;
    }
    if (strchr(mode, 'u'))
        error("Error: compression level (%d) cannot be set on uncompressed streams (%s)\n", clevel,
              fname ? fname : "-");
    snprintf(dst, 8, "%s%d", mode, clevel);
}

int parse_overlap_option(const char *arg) {
    if (!strcasecmp(arg, "pos") || !strcmp(arg, "0")) return 0;
    if (!strcasecmp(arg, "record") || !strcmp(arg, "1")) return 1;
    if (!strcasecmp(arg, "variant") || !strcmp(arg, "2")) return 2;
    return -1;
}

int write_index_parse(char *arg) {
    // HTS_FMT_CSI is 0 in htslib, so the added 128 keeps a CSI request apart from 0, which means
    // not recognised here and no index in init_index2().
    if (!arg || !strcmp(arg, "csi") || !strcmp(arg, "=csi")) return HTS_FMT_CSI | 128;
    if (!strcmp(arg, "tbi") || !strcmp(arg, "=tbi")) return HTS_FMT_TBI | 128;
    return 0;
}

int init_index2(htsFile *fh, bcf_hdr_t *hdr, const char *fname, char **idx_fname, int idx_fmt) {
    if (!idx_fmt) return 0;

    // Standard output has no name to derive an index name from; *idx_fname is still untouched
    // here.
    if (!fname || !*fname || !strcmp(fname, "-")) return -1;

    const host::index_file index = host::index_for(fname, idx_fmt, hts_get_format(fh)->format == vcf);
    *idx_fname = strdup(index.name.c_str());
    // From here on *idx_fname holds a heap string the caller must free, even when a later step
    // returns -1.
    if (!*idx_fname) return -1;
    // Only BGZF output can be indexed: htslib would take a plain file's handle for a BGZF one
    // and corrupt memory when the index is saved.
    if (!hts_get_bgzfp(fh)) return -1;
    return bcf_idx_init(fh, hdr, index.min_shift, *idx_fname) < 0 ? -1 : 0;
}

int init_index(htsFile *fh, bcf_hdr_t *hdr, const char *fname, char **idx_fname) {
    return init_index2(fh, hdr, fname, idx_fname, 0);
}

}  // extern "C"
