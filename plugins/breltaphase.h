// Internal routines of the breltaphase plugin, visible to its tests but not exported.
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brelta.h"
#include "duplicate_table.h"
#include "regidx.h"

namespace breltaphase {

const char *usage_text();

// Reads the duplicates file into the three arrays (null on entry) and returns the number of
// groups. Stops the run when the file cannot be opened or a name is unknown (unless
// force_samples drops it).
int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples);

// Region field of a flipped-regions line; -1 blank or comment, -2 bad coordinate, 0 region.
int regidx_parse_reg2(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                      void *payload, void *usr);
// A whole flipped-regions line; the payload is input index << 32 | sample index.
int flipped_regs_parse(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                       void *payload, void *usr);
// The index of the flipped regions of a file, or null when the file cannot be read or a line
// is rejected.
regidx_t *load_flipped_regs(const char *fname, bcf_srs_t *srs);

// Output name of an input when there are several inputs: dir/base-without-ending+sfx+ext.
std::string output_name(const char *output_dir, const char *input, const char *custom_sfx, int output_type);

}  // namespace breltaphase
