// Host utility routines that bcftools plugins carry with them (built from version.cpp).
// Every name here is exported with C linkage: bcftools and sibling plugins look them up by name.
#pragma once

#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <string>
#include <string_view>
#include <utility>

#define BRELTA_EXPORT __attribute__((__visibility__("default")))

extern "C" {

// Output file types are htslib's FT_* bits: FT_GZ 1, FT_VCF 2, FT_BCF 4.

BRELTA_EXPORT void version(const char **bcftools_version, const char **htslib_version);

// Print the message (which carries its own newline) to stderr and exit with status 255.
[[noreturn]] BRELTA_EXPORT void error(const char *format, ...) HTS_FORMAT(HTS_PRINTF_FMT, 1, 2);
// As error(), then ": strerror(errno)" and a newline (a bare newline when errno is 0).
[[noreturn]] BRELTA_EXPORT void error_errno(const char *format, ...) HTS_FORMAT(HTS_PRINTF_FMT, 1, 2);

BRELTA_EXPORT const char *hts_bcf_wmode(int file_type);
BRELTA_EXPORT const char *hts_bcf_wmode2(int file_type, const char *fname);
// dst holds at least 8 characters.
BRELTA_EXPORT void set_wmode(char *dst, int file_type, const char *fname, int clevel);
BRELTA_EXPORT int parse_overlap_option(const char *arg);
BRELTA_EXPORT int write_index_parse(char *arg);
BRELTA_EXPORT int init_index2(htsFile *fh, bcf_hdr_t *hdr, const char *fname, char **idx_fname, int idx_fmt);
BRELTA_EXPORT int init_index(htsFile *fh, bcf_hdr_t *hdr, const char *fname, char **idx_fname);

}  // extern "C"

// The naming rules of these routines, for the plugin's own use (not exported).
namespace host {

// A name's recognised ending (".bcf", ".vcf", ".vcf.gz", ".vcf.bgz", in any case) and the
// output file type it implies; an empty ending for any other name.
struct name_ending {
    std::string_view ending;
    int file_type = 0;
};
name_ending file_ending(std::string_view name);

// An output or input name split at its first "##idx##": the file's own name, and the index
// name that follows (empty without the marker).
std::pair<std::string_view, std::string_view> split_index_name(std::string_view name);

// The index file init_index2() sets up for an output name and index request, on a VCF output
// or another: its name and the smallest bin's shift (0 for TBI, 14 for CSI).
struct index_file {
    std::string name;
    int min_shift;
};
index_file index_for(std::string_view fname, int idx_fmt, bool vcf_output);

}  // namespace host
