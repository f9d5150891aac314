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
    // and the signal handlers find it through the one pointer that they need. While it lives, a
    // file size limit makes a write fail (EFBIG) rather than end the process unseen.
    explicit staged_files(size_t capacity);
    ~staged_files();  // removes the temporary files not yet renamed
    staged_files(const staged_files &) = delete;
    staged_files &operator=(const staged_files &) = delete;

    // Where to write the file `name`: a new, empty temporary file `.<name>.tmp-XXXXXX<ending>`
    // (the name shortened where the whole would be too long) beside the file that `name` is or
    // leads to through symbolic links, with the permissions that file has or, new, would have;
    // or `name` itself when it is no regular file that can be replaced (standard output "-", a
    // device, a FIFO, a file without write permission, a name in a directory that does not
    // exist or cannot be written). Empty, with errno set, when the temporary file cannot be made.
    std::string stage(const std::string &name, const char *ending = "");
    // The same for the index of the file staged last: the two are renamed together.
    std::string stage_index(const std::string &name, const char *ending = "");

    // Renames every temporary file to its name, with the catchable signals held: first checks
    // that every name can take its file, then renames each data file with its index (the old
    // index set aside first, so that no data file pairs with another's index). Stops the run
    // when a name cannot be replaced, saying which outputs were (those not yet renamed are
    // removed).
    void commit();

    // Removes the temporary files not yet renamed; async-signal-safe.
    void remove_pending() const noexcept;

   private:
    struct entry {
        std::string temp, name;  // name: the file replaced, its links followed
        std::string shown;       // the name as given, for messages
        bool index_of_previous = false;
        std::atomic<bool> done{false};
    };
    std::string stage_entry(const std::string &name, const char *ending, bool index_of_previous);
    void check_targets() const;
    void commit_output(entry &data, entry *index, std::string &replaced) const;

    // Made once and never grown, so that a signal handler may read the entries published (the
    // first `published_`) while the run adds more.
    std::unique_ptr<entry[]> entries_;
    size_t capacity_;
    std::atomic<size_t> published_{0};
    bool last_staged_ = false;              // whether the last stage() made a temporary file
    static constexpr size_t n_caught = 11;  // the signals that end a run and can be caught
    struct sigaction previous_[n_caught];
    bool handled_[n_caught] = {};
    struct sigaction previous_xfsz_ {};
    bool xfsz_ignored_ = false;
};

// Why a write, flush or close of the file `written` (its name or its temporary one) failed,
// from the errno it left (0 when the failure was met in another thread, which keeps its own):
// a file size limit (see staged_files) or a full disk said as such, else the system's reason.
std::string write_failure(int err, const std::string &written);

}  // namespace breltaphase
