// Host utility routines that bcftools plugins carry with them (built from version.cpp).
// Every name here is exported with C linkage: bcftools and sibling plugins look them up by name.
#pragma once

#include <htslib/hts.h>
#include <htslib/vcf.h>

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
