// The flipped-regions file: region/sample pairs where a sample's allelic shift is read with the
// opposite sign, loaded into the host's region index with each sample as its payload.
#pragma once

#include <htslib/synced_bcf_reader.h>

#include <cstdint>
#include <string>

#include "breltaphase_inputs.h"
#include "hts_owners.h"
#include "regidx.h"
#include "sample_names.h"

namespace breltaphase {

// Region field of a flipped-regions line; -1 blank or comment, -2 bad coordinate, 0 region.
int regidx_parse_reg2(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                      void *payload, void *usr);
// A whole flipped-regions line, usr the synced reader; the payload is input index << 32 | sample
// index. The names of one line on its own are resolved through a table made for it: a file's
// lines are read against one table (load_flipped_regs).
int flipped_regs_parse(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                       void *payload, void *usr);
// The index of the flipped regions of a file, or null when the file cannot be read or a line
// is rejected (why, when given: the reason a file that cannot be opened was not). Warns of the
// lines skipped for a sample or a contig that no input holds. The samples are resolved through
// names, the table of srs's names, or through one made for the file.
regidx_t *load_flipped_regs(const char *fname, const bcf_srs_t *srs, const sample_names &names,
                            std::string *why = nullptr);
regidx_t *load_flipped_regs(const char *fname, const bcf_srs_t *srs, std::string *why = nullptr);

// The flipped-region index of --flipped-regs and its iterator, both null without it.
struct flipped_regions {
    hts::regidx_ptr idx;
    hts::regitr_ptr itr;
};
// Stops the run when the file of --flipped-regs cannot be loaded. The samples are resolved as
// load_flipped_regs() resolves them.
flipped_regions open_flipped_regions(const input_settings &opts, const bcf_srs_t *srs,
                                     const sample_names &names);

}  // namespace breltaphase
