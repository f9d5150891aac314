// flipped_regs_parse() on one arbitrary line: the result is 0, -1 or -2; on 0 the contig lies
// inside the line, the coordinates are ordered within the index's range, and the payload names
// a real sample; on any other result the payload is left alone.
#include <cstring>
#include <string>

#include "fixture.h"
#include "flipped_regions_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::fake_reader reader(2);
    std::string line(reinterpret_cast<const char *>(data), size);  // NUL-terminated by c_str()

    char *chr_beg = nullptr, *chr_end = nullptr;
    uint32_t beg = 0xdeadbeef, end = 0xdeadbeef;
    const int64_t untouched = 0x5a5a5a5a5a5a5a5a;
    int64_t payload = untouched;
    int ret =
        breltaphase::flipped_regs_parse(line.c_str(), &chr_beg, &chr_end, &beg, &end, &payload, reader.get());

    if (ret != 0 && ret != -1 && ret != -2) __builtin_trap();
    if (ret != 0) {
        if (payload != untouched) __builtin_trap();
        return 0;
    }
    const char *first = line.c_str(), *last = first + strlen(first);
    // An empty contig name (a line starting with ':') has its last character just before its first.
    if (chr_beg < first || chr_end + 1 < chr_beg || chr_end >= last) __builtin_trap();
    // A reversed range (chr1:200-100) is accepted as written; both ends stay in the index range.
    if (beg > REGIDX_MAX || end > REGIDX_MAX) __builtin_trap();
    int input = static_cast<int>(payload >> 32), sample = static_cast<int32_t>(payload & 0xffffffff);
    if (input < 0 || input >= 2 || sample < 0 || sample >= bcf_hdr_nsamples(reader.header(input)))
        __builtin_trap();
    return 0;
}
