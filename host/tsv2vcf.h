// Record types of the bcftools host's delimited-column reader.
#pragma once

#include <htslib/vcf.h>

extern "C" {

typedef struct tsv_t tsv_t;
// Reads the current column (tsv->ss up to tsv->se); a negative result aborts the line.
typedef int (*tsv_setter_t)(tsv_t *tsv, bcf1_t *rec, void *usr);

typedef struct {
    char *name;  // null for a column named "-"
    tsv_setter_t setter;
    void *usr;
} tsv_col_t;

struct tsv_t {
    int ncols, icol;
    tsv_col_t *cols;
    char *se, *ss;
};

}  // extern "C"
