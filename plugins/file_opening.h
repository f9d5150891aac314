// Opening the files the plugins read, and saying why one would not open.
#pragma once

#include <htslib/hts.h>

#include <string>

namespace breltaphase {

// The kinds of file the plugins open.
enum class file_kind { text, variants };

// Opens a text file as htslib reads one, errno cleared first so that the errno of a failure is
// the attempt's own.
htsFile *open_text(const char *fn);

// Why htslib would not open fn (err: errno after the attempt) as a file of the kind: for an
// existing regular file of another kind, the format htslib took it for; else the system's reason,
// never that of errno 0.
std::string open_failure(const char *fn, int err, file_kind kind);

}  // namespace breltaphase
