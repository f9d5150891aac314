// read_duplicates() over arbitrary file content, against two fixed headers. With force_samples
// the unknown names are dropped; without it an unknown name stops the run, so that path runs
// only once every name is known to resolve.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "duplicates_file.h"
#include "fixture.h"

namespace {

// An upper bound of the names read_duplicates can meet: the tab-separated fields of the lines
// before the first empty one, empty fields included. Equal to the members found, it means that
// every name resolved.
size_t fields_at_most(std::string_view text) {
    size_t n = 0;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        if (line.empty()) break;
        n += 1;
        for (char c : line) n += c == '\t';
        if (eol == std::string_view::npos) break;
        text.remove_prefix(eol + 1);
    }
    return n;
}

bool plain_text(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; i++)
        if (data[i] < 0x20 && data[i] != '\t' && data[i] != '\n' && data[i] != '\r') return false;
    return size == 0 || (data[0] != 0x1f && data[0] < 0x80);
}

void check_table(const breltaphase::duplicate_table &t, const bcf_srs_t *srs) {
    if (t.n_idxs < 0) __builtin_trap();
    int prev = 0;
    for (int g = 0; g < t.n_idxs; g++) {
        if (t.idxs[g] < prev) __builtin_trap();
        prev = t.idxs[g];
    }
    for (int j = 0; j < prev; j++) {
        int input = t.hdr_ids[j], sample = t.smpl_ids[j];
        if (input < 0 || input >= srs->nreaders) __builtin_trap();
        if (sample < 0 || sample >= bcf_hdr_nsamples(srs->readers[input].header)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::fake_reader reader(2);
    fuzz::temp_file file(data, size);
    // Content htslib takes for CRAM goes to its CRAM parser, which sizes its buffers from the
    // file's own header (gigabytes for a few bytes of input): that is the library's parser, not
    // the reader's, and is left out.
    if (size >= 4 && memcmp(data, "CRAM", 4) == 0) return 0;
    // A file that the library cannot open (content of an unknown binary kind) stops the run
    // with "Could not open": that outcome is by design, so only openable content goes on.
    if (htsFile *probe = hts_open(file.path(), "r"))
        hts_close(probe);
    else
        return 0;

    breltaphase::duplicate_table forced;
    forced.n_idxs = breltaphase::read_duplicates(file.path(), reader.get(), &forced.hdr_ids, &forced.smpl_ids,
                                                 &forced.idxs, 1);
    check_table(forced, reader.get());

    const int members = forced.n_idxs ? forced.idxs[forced.n_idxs - 1] : 0;
    if (plain_text(data, size) &&
        static_cast<size_t>(members) == fields_at_most({reinterpret_cast<const char *>(data), size})) {
        breltaphase::duplicate_table strict;
        strict.n_idxs = breltaphase::read_duplicates(file.path(), reader.get(), &strict.hdr_ids,
                                                     &strict.smpl_ids, &strict.idxs, 0);
        check_table(strict, reader.get());
        if (strict.n_idxs != forced.n_idxs) __builtin_trap();
        for (int j = 0; j < members; j++)
            if (strict.hdr_ids[j] != forced.hdr_ids[j] || strict.smpl_ids[j] != forced.smpl_ids[j])
                __builtin_trap();
    }
    return 0;
}
