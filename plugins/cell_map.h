// Every sample of every input as one index, its cell: the input's first cell plus the sample
// index, inputs in the reader's order. The duplicates reader, the layout, the engine and the
// report number cells this one way.
#pragma once

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstddef>
#include <vector>

namespace breltaphase {

class cell_map {
   public:
    cell_map() = default;
    // Inputs of nsmpl[i] samples.
    explicit cell_map(const std::vector<int> &nsmpl) {
        first_.reserve(nsmpl.size() + 1);
        for (const int n : nsmpl) first_.push_back(first_.back() + n);
    }
    // The inputs of a synced reader.
    explicit cell_map(const bcf_srs_t *srs) {
        first_.reserve(static_cast<size_t>(srs->nreaders) + 1);
        for (int i = 0; i < srs->nreaders; i++)
            first_.push_back(first_.back() + bcf_hdr_nsamples(srs->readers[i].header));
    }

    int n_inputs() const { return static_cast<int>(first_.size()) - 1; }
    int n_cells() const { return first_.back(); }
    int n_samples(int input) const { return first_cell(input + 1) - first_cell(input); }
    int first_cell(int input) const { return first_[static_cast<size_t>(input)]; }
    int cell(int input, int sample) const { return first_cell(input) + sample; }
    // The input a cell belongs to; inputs are few, so a walk over them.
    int input_of(int cell) const {
        int input = 0;
        while (cell >= first_cell(input + 1)) input++;
        return input;
    }
    int sample_of(int cell) const { return cell - first_cell(input_of(cell)); }

   private:
    std::vector<int> first_{0};  // per input, and the total at the end
};

}  // namespace breltaphase
