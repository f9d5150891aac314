// What a bcftools plugin takes from its host at load time, besides htslib.
#pragma once

#include <htslib/vcf.h>

#include "regidx.h"

extern "C" {

// Appends the host's version and command-line records to hdr.
void bcf_hdr_append_version(bcf_hdr_t *hdr, int argc, char **argv, const char *cmd);

}  // extern "C"
