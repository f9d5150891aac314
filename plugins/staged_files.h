// Output files written under a temporary name beside their own and renamed to it only when the
// whole run has ended well, so that a run that stops (or is stopped) never leaves a truncated
// file under an output's name nor destroys the file it was to replace.
#pragma once

#include <atomic>
#include <csignal>
#include <memory>
#include <string>

namespace breltaphase {

class staged_files {
   public:
    // Room for at most `capacity` staged files. One set at a time per process: the exit hook
    // and the signal handlers find it through the one pointer that they need.
    explicit staged_files(size_t capacity);
    ~staged_files();  // removes the temporary files not yet renamed
    staged_files(const staged_files &) = delete;
    staged_files &operator=(const staged_files &) = delete;

    // Where to write the file `name`: a new, empty temporary file `.<name>.tmp-XXXXXX<ending>`
    // in its directory, with the permissions that `name` has or, new, would have; or `name`
    // itself when it is no regular file that can be replaced (standard output "-", a device, a
    // FIFO, a symbolic link, a file without write permission, a name in a directory that does
    // not exist or cannot be written). Empty, with errno set, when the temporary file cannot
    // be made.
    std::string stage(const std::string &name, const char *ending = "");

    // Renames every temporary file to its name, in the order staged; stops the run when one
    // cannot be renamed (those not yet renamed are removed).
    void commit();

    // Removes the temporary files not yet renamed; async-signal-safe.
    void remove_pending() const noexcept;

   private:
    struct entry {
        std::string temp, name;
        std::atomic<bool> done{false};
    };
    // Made once and never grown, so that a signal handler may read the entries published (the
    // first `published_`) while the run adds more.
    std::unique_ptr<entry[]> entries_;
    size_t capacity_;
    std::atomic<size_t> published_{0};
    struct sigaction previous_[4];
    bool handled_[4] = {};
};

}  // namespace breltaphase
