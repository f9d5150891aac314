// Host utility routines: versions, fatal errors, write modes and on-the-fly indexing.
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

constexpr std::string_view idx_marker = "##idx##";

bool ends_with_nocase(std::string_view s, std::string_view ending) {
    // The length test must come first, since a name shorter than the ending would put the start
    // pointer before the buffer.
    return s.size() >= ending.size() &&
           strncasecmp(s.data() + s.size() - ending.size(), ending.data(), ending.size()) == 0;
}

// The part of an output name that names the file: everything before "##idx##".
std::string_view file_part(const char *fname) {
    std::string_view name(fname);
    // Without a marker, find gives npos and substr returns the whole name.
    return name.substr(0, name.find(idx_marker));
}

// The file type implied by a recognised ending of the name, else the caller's.
int file_type_from_name(int file_type, const char *fname) {
    if (!fname) return file_type;
    std::string_view name = file_part(fname);
    // A .bcf name selects compressed BCF even if the caller asked for uncompressed. With
    // "out.vcf.gz##idx##my.tbi" only "out.vcf.gz" is tested, giving FT_VCF_GZ.
    if (ends_with_nocase(name, ".bcf")) return FT_BCF_GZ;
    if (ends_with_nocase(name, ".vcf")) return FT_VCF;
    if (ends_with_nocase(name, ".vcf.gz")) return FT_VCF_GZ;
    if (ends_with_nocase(name, ".vcf.bgz")) return FT_VCF_GZ;
    return file_type;
}

}  // namespace

extern "C" {

void version(const char **bcftools_version, const char **htslib_version) {
    *bcftools_version = host_version;
    *htslib_version = hts_version();
}

// Does not return, and adds no newline, so the format must carry its own.
void error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    exit(-1);
}

void error_errno(const char *format, ...) {
    // Saved first because vfprintf may itself change errno.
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
    // The exact match has to precede the bit test, which plain FT_BCF would also pass and so come
    // out compressed.
    if (file_type == FT_BCF) return "wbu";
    if (file_type & FT_BCF) return "wb";
    if (file_type & FT_GZ) return "wz";
    return "w";
}

const char *hts_bcf_wmode2(int file_type, const char *fname) {
    return hts_bcf_wmode(file_type_from_name(file_type, fname));
}

// dst needs room for 8 bytes. A level outside 0 to 9 means none was chosen and leaves the mode
// bare; "wz" with level 6 becomes "wz6".
void set_wmode(char *dst, int file_type, const char *fname, int clevel) {
    const char *mode = hts_bcf_wmode2(file_type, fname);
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
    // HTS_FMT_CSI is 0 in htslib, so the 128 bit keeps a CSI request distinct from the 0 that
    // stands for no index; init_index2 masks it off with 127.
    if (!arg || !strcmp(arg, "csi") || !strcmp(arg, "=csi")) return HTS_FMT_CSI | 128;
    if (!strcmp(arg, "tbi") || !strcmp(arg, "=tbi")) return HTS_FMT_TBI | 128;
    return 0;
}

int init_index2(htsFile *fh, bcf_hdr_t *hdr, const char *fname, char **idx_fname, int idx_fmt) {
    if (!idx_fmt) return 0;

    const char *idx_suffix = "csi";
    int min_shift = 14;
    // TBI is honoured only for VCF output; other formats fall back to CSI with a min_shift of 14.
    if ((idx_fmt & 127) == HTS_FMT_TBI && hts_get_format(fh)->format == vcf) {
        idx_suffix = "tbi";
        min_shift = 0;
    }
    if (!fname || !*fname || !strcmp(fname, "-")) return -1;

    if (const char *marker = strstr(fname, idx_marker.data())) {
        *idx_fname = strdup(marker + idx_marker.size());
        if (!*idx_fname) return -1;
        size_t len = strlen(*idx_fname);
        // An explicit index name ending in .tbi selects TBI whatever idx_fmt asked for.
        if (len >= 4 && !strcmp(*idx_fname + len - 4, ".tbi")) min_shift = 0;
    } else {
        // Room for the dot, the three-letter suffix and the terminator, with one byte spare.
        size_t size = strlen(fname) + 6;
        *idx_fname = static_cast<char *>(malloc(size));
        if (!*idx_fname) return -1;
        snprintf(*idx_fname, size, "%s.%s", fname, idx_suffix);
    }
    // The malloc'd name belongs to the caller, also on failure, and must outlive the indexing
    // because htslib keeps the pointer until the index is saved.
    return bcf_idx_init(fh, hdr, min_shift, *idx_fname) < 0 ? -1 : 0;
}

int init_index(htsFile *fh, bcf_hdr_t *hdr, const char *fname, char **idx_fname) {
    return init_index2(fh, hdr, fname, idx_fname, 0);
}

}  // extern "C"
