// The floor of the plugin's record loop: reads the inputs together through the htslib synced
// reader, set up as the plugin sets it up, and writes every record unchanged to one output per
// input, without any phase work.
//
// Usage: sr_copy -m WMODE [--threads N] -o PREFIX in1 [in2 ...]
//   WMODE is an hts_open() write mode (wbu, wb, wb0, wz, ...); output i is PREFIX.i
#include <getopt.h>
#include <htslib/hts.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hts_owners.h"

namespace {

[[noreturn]] void die(const std::string &msg) {
    fprintf(stderr, "sr_copy: %s\n", msg.c_str());
    exit(1);
}

using hts::file_ptr;
using hts::sr_ptr;

}  // namespace

int main(int argc, char **argv) {
    static const option longopts[] = {{"threads", required_argument, nullptr, 't'}, {nullptr, 0, nullptr, 0}};
    std::string mode = "wbu", prefix;
    int n_threads = 0, c;
    while ((c = getopt_long(argc, argv, "m:o:", longopts, nullptr)) >= 0) {
        switch (c) {
            case 'm': mode = optarg; break;
            case 'o': prefix = optarg; break;
            case 't': n_threads = atoi(optarg); break;
            default: die("usage: sr_copy -m WMODE [--threads N] -o PREFIX in1 [in2 ...]");
        }
    }
    if (prefix.empty() || optind >= argc)
        die("usage: sr_copy -m WMODE [--threads N] -o PREFIX in1 [in2 ...]");

    // Declared before the outputs so that it outlives them: they share its thread pool.
    sr_ptr srs(bcf_sr_init());
    if (n_threads && bcf_sr_set_threads(srs.get(), n_threads) < 0) die("cannot create threads");
    const int n_files = argc - optind;
    if (n_files > 1) {
        bcf_sr_set_opt(srs.get(), BCF_SR_REQUIRE_IDX);
        bcf_sr_set_opt(srs.get(), BCF_SR_PAIR_LOGIC, BCF_SR_PAIR_EXACT);
    }
    for (int i = 0; i < n_files; i++)
        if (!bcf_sr_add_reader(srs.get(), argv[optind + i]))
            die(std::string("cannot open ") + argv[optind + i] + ": " + bcf_sr_strerror(srs->errnum));

    std::vector<file_ptr> outs;
    for (int i = 0; i < n_files; i++) {
        std::string name = prefix + "." + std::to_string(i);
        outs.emplace_back(hts_open(name.c_str(), mode.c_str()));
        if (!outs.back()) die("cannot write " + name);
        if (n_threads) hts_set_opt(outs.back().get(), HTS_OPT_THREAD_POOL, srs->p);
        if (bcf_hdr_write(outs.back().get(), srs->readers[i].header) < 0) die("cannot write " + name);
    }

    while (bcf_sr_next_line(srs.get()))
        for (int i = 0; i < n_files; i++)
            if (srs->has_line[i] && bcf_write(outs[static_cast<size_t>(i)].get(), srs->readers[i].header,
                                              srs->readers[i].buffer[0]) < 0)
                die("cannot write a record");
    if (srs->errnum) die(std::string("read error: ") + bcf_sr_strerror(srs->errnum));

    for (file_ptr &out : outs)
        if (hts_close(out.release()) != 0) die("cannot close an output");
    return 0;
}
