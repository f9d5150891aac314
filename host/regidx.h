// The bcftools host's region index, as the host exports it to plugins.
//
// Positions are unsigned 32-bit, 0-based, both ends included. This is the host's own index,
// not htslib's same-named one with 64-bit positions: inside bcftools the host's symbols win,
// so the layout declared here must be the host's.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The end position that stands for "to the end of the chromosome".
#define REGIDX_MAX 2147483646u

typedef struct regidx_t regidx_t;

typedef struct regitr_t {
    uint32_t beg, end;
    void *payload;
    char *seq;
    void *itr;
} regitr_t;

// Line parser: 0 store the region, -1 skip the line, -2 abandon the load.
typedef int (*regidx_parse_f)(const char *line, char **chr_beg, char **chr_end, uint32_t *beg, uint32_t *end,
                              void *payload, void *usr);
typedef void (*regidx_free_f)(void *payload);

// With fname null an empty index is made, to be filled with regidx_insert().
regidx_t *regidx_init(const char *fname, regidx_parse_f parsef, regidx_free_f freef, size_t payload_size,
                      void *usr);
void regidx_destroy(regidx_t *idx);
// Parses one line with the index's parser and stores the region; negative when the parser
// fails the line. A null line finishes the index.
int regidx_insert(regidx_t *idx, char *line);
int regidx_overlap(regidx_t *idx, const char *chr, uint32_t beg, uint32_t end, regitr_t *itr);

regitr_t *regitr_init(regidx_t *idx);
void regitr_destroy(regitr_t *itr);
int regitr_overlap(regitr_t *itr);

}  // extern "C"
