/*
 * Opens text through htslib and, after a failed open, probes the file a second time to tell a
 * wrong format from a system error.
 */
#include "file_opening.h"

#include <htslib/hfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "hts_owners.h"

namespace breltaphase {

namespace {

// Whether htslib sees a format as one of the kind.
bool is_kind(const htsFormat &fmt, file_kind kind) {
    if (kind == file_kind::variants) return fmt.format == vcf || fmt.format == bcf;
    // Judged by content, not extension: text that looks like VCF or SAM is still text, and so is
    // an empty file.
    switch (fmt.format) {
        case text_format:
        case empty_format:
        case vcf:
        case sam:
        case bed:
        case fasta_format:
        case fastq_format: return true;
        default: return false;
    }
}

}  // namespace

htsFile *open_text(const char *fn) {
    errno = 0;
    return hts_open(fn, "r");
}

std::string open_failure(const char *fn, int err, file_kind kind) {
    struct stat st;
    // Only regular files are reopened: opening a pipe again could block or consume its data.
    if (stat(fn, &st) == 0 && S_ISREG(st.st_mode))
        if (hFILE *hf = hopen(fn, "r")) {
            htsFormat fmt;
            const bool detected = hts_detect_format2(hf, fn, &fmt) == 0;
            hclose_abruptly(hf);
            if (detected && !is_kind(fmt, kind)) {
                hts::cstr_ptr seen(hts_format_description(&fmt));
                return std::string(kind == file_kind::text ? "not a text file" : "not a VCF or BCF file") +
                       " (htslib reads it as " + (seen ? seen.get() : "another format") + ")";
            }
        }
    // Uses the caller's err, as the probe above may have changed errno.
    return err ? strerror(err) : "cannot be opened";
}

}  // namespace breltaphase
