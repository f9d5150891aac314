// The report's text: its rows, written in place and spilled in pieces, its sections, and the
// candidate regions as a flipped-regions file, all from the counts of a concordance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "concordance.h"

namespace breltaphase {

// How a member is named in the report: views of its header's sample name and of its input's
// name, which outlive the report. A member can be named in a flipped-regions file only when its
// name resolves to it, i.e. no earlier input holds the same name. There is one for every member
// (200,000 of them at biobank scale): 24 bytes in place of two views' 40, the sizes in 32 bits
// and the input's in 31 of them, which no name reaches.
class member_name {
   public:
    member_name(std::string_view sample, std::string_view input, bool addressable = true)
        : sample_(sample.data()),
          input_(input.data()),
          sample_size_(static_cast<uint32_t>(sample.size())),
          input_size_(static_cast<uint32_t>(input.size()) & 0x7fffffff),
          addressable_(addressable) {}
    std::string_view sample() const { return {sample_, sample_size_}; }
    std::string_view input() const { return {input_, input_size_}; }
    bool addressable() const { return addressable_; }

   private:
    const char *sample_, *input_;
    uint32_t sample_size_;
    uint32_t input_size_ : 31, addressable_ : 1;
};

// The report's first lines: what it is and the header of the WIN section, whose rows come while
// the inputs are read.
std::string report_head(const concordance &c);
// The rows below are appended to text; whenever it has grown to spill_size, it goes to spill and is
// emptied: a long report is written in pieces of that size, not made whole first.
inline constexpr size_t spill_size = 1 << 16;
using report_spill = std::function<void(std::string_view)>;
// WIN rows of windows taken from c.
void append_windows(std::string &text, const concordance &c, const std::vector<agreement_window> &windows,
                    const std::vector<member_name> &names, const report_spill &spill);
// The rest of the report, once the inputs are read: the GRP, MEM, REG, TWO and AMB sections, each under a
// header line naming its columns. names: per entry of the duplicate table.
void append_report_tail(std::string &text, const concordance &c, const std::vector<member_name> &names,
                        const report_spill &spill);

// One warning per member that is someone else than the rest of its group, naming it, its group
// (by its line of the duplicates file) and the evidence, each given to warn as it is made.
void identity_warnings(const concordance &c, const std::vector<member_name> &names,
                       const char *duplicates_fname, const report_spill &warn);

// The candidate regions as a flipped-regions file, under a comment line: per member, its regions
// merged where they overlap (two regions of one sample that overlap would cancel out).
std::string flipped_regions_text(const concordance &c, const std::vector<member_name> &names);

}  // namespace breltaphase
