// The duplicates file: one duplicate group a line, its sample names resolved through the inputs'
// headers (sample_names.h) into the duplicate table.
#pragma once

#include <htslib/synced_bcf_reader.h>

#include "duplicate_table.h"
#include "sample_names.h"

namespace breltaphase {

// Reads the duplicates file into the three arrays (null on entry) and returns the number of
// groups. Stops the run when the file cannot be opened or a name is unknown (unless
// force_samples drops it).
int read_duplicates(const char *fn, const bcf_srs_t *srs, int **hdr_ids, int **smpl_ids, int **idxs,
                    int force_samples);

// The same, as a table, the names resolved through a table of the inputs' names that the caller
// may use again.
duplicate_table read_duplicate_table(const char *fn, const sample_names &names, int force_samples);

}  // namespace breltaphase
