#include "staged_files.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bcftools.h"

namespace breltaphase {

namespace {

// The staged files of the run, for the exit hook and the signal handlers, which take no
// argument. It is the one piece of global state here, and it is needed: error() ends the
// process with exit(), which unwinds no stack, so only an exit hook can remove the run's
// temporary files then.
std::atomic<const staged_files *> current{nullptr};
// While the outputs are renamed, a signal that would end the run is held until they all are:
// it may reach any thread (the thread pool's too), so a mask of the committing thread's own
// would not hold it.
std::atomic<bool> committing{false};
std::atomic<int> held_signal{0};

void remove_current() noexcept {
    if (const staged_files *staged = current.load()) staged->remove_pending();
}

constexpr int caught_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// The signal raised again with its default action, which ends the process as it would have
// without the handler (raised in a handler, it is delivered once the handler returns).
void raise_default(int sig) noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void remove_and_raise(int sig) {
    if (committing.load()) {
        held_signal.store(sig);
        return;
    }
    remove_current();
    raise_default(sig);
}

// The permissions of a file made now: 0666 less the umask.
mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file that `name` leads to through its symbolic links: `name` itself when it is none, the
// last name reached when a link leads nowhere (a file the run may create).
std::string follow_links(std::string name) {
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        char target[PATH_MAX];
        const ssize_t n = readlink(name.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) == sizeof target) return name;
        const size_t slash = name.rfind('/');
        // A relative target is read from the link's directory.
        name = target[0] == '/' || slash == std::string::npos
                   ? std::string(target, static_cast<size_t>(n))
                   : name.substr(0, slash + 1) + std::string(target, static_cast<size_t>(n));
    }
    return name;
}

// What an old index is renamed to while its data file is replaced: its new one's temporary name
// with this added, room for which every temporary name keeps.
constexpr std::string_view set_aside = "-old";

// `.<base>.tmp-XXXXXX<ending>`, with base shortened as far as the directory's longest name needs.
std::string temporary_name(const std::string &dir, const std::string &base, const char *ending) {
    const long dir_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    const size_t name_max = dir_max > 0 ? static_cast<size_t>(dir_max) : NAME_MAX;
    const std::string tail = std::string(".tmp-XXXXXX") + ending;
    const size_t fixed = 1 + tail.size() + set_aside.size();
    const size_t room = name_max > fixed ? name_max - fixed : 0;
    return "." + base.substr(0, room) + tail;
}

}  // namespace

staged_files::staged_files(size_t capacity) : entries_(new entry[capacity]), capacity_(capacity) {
    static_assert(std::size(caught_signals) == n_caught);
    static const bool hooked = std::atexit(remove_current) == 0;
    (void)hooked;
    current.store(this);
    for (size_t k = 0; k < n_caught; k++) {
        struct sigaction now;
        // A signal ignored (nohup) or caught by the host is left as it is.
        if (sigaction(caught_signals[k], nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction remove {};
        remove.sa_handler = remove_and_raise;
        sigemptyset(&remove.sa_mask);
        handled_[k] = sigaction(caught_signals[k], &remove, &previous_[k]) == 0;
    }
    // Past a file size limit, SIGXFSZ would end the process with no word and no clean-up: ignored,
    // the write fails with EFBIG, and the run stops with a message naming the output.
    struct sigaction now;
    if (sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        xfsz_ignored_ = sigaction(SIGXFSZ, &ignore, &previous_xfsz_) == 0;
    }
}

staged_files::~staged_files() {
    remove_pending();
    for (size_t k = 0; k < n_caught; k++)
        if (handled_[k]) sigaction(caught_signals[k], &previous_[k], nullptr);
    if (xfsz_ignored_) sigaction(SIGXFSZ, &previous_xfsz_, nullptr);
    current.store(nullptr);
}

std::string staged_files::stage(const std::string &name, const char *ending) {
    return stage_entry(name, ending, false);
}

std::string staged_files::stage_index(const std::string &name, const char *ending) {
    return stage_entry(name, ending, last_staged_);
}

std::string staged_files::stage_entry(const std::string &shown, const char *ending, bool index_of_previous) {
    last_staged_ = false;
    if (shown.empty() || shown == "-") return shown;
    const std::string name = follow_links(shown);
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct stat st;
    mode_t mode;
    if (lstat(name.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || access(name.c_str(), W_OK) != 0) return shown;
        mode = st.st_mode & 0777;
    } else {
        if (errno != ENOENT || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return shown;
        mode = creation_mode();
    }
    if (published_.load() == capacity_) error("Error: more staged outputs than room for them\n");

    std::string temp = name.substr(0, slash + 1) + temporary_name(dir, name.substr(slash + 1), ending);
    const int fd = mkstemps(temp.data(), static_cast<int>(strlen(ending)));
    if (fd < 0) {
        // A directory this run may not write to: the file is written in place, as without staging.
        if (errno == EACCES || errno == EPERM || errno == EROFS) return shown;
        return {};
    }
    const int chmod_ret = fchmod(fd, mode);
    close(fd);
    entry &e = entries_[published_.load()];
    e.temp = temp;
    e.name = name;
    e.shown = shown;
    e.index_of_previous = index_of_previous;
    published_.store(published_.load() + 1);  // only now may a handler see it
    last_staged_ = true;
    if (chmod_ret != 0) return {};
    return temp;
}

namespace {

// Holds the signals that would end the run while it lives, and raises the one held, if any,
// once it ends.
class signals_held {
   public:
    signals_held() { committing.store(true); }
    ~signals_held() {
        committing.store(false);
        if (const int sig = held_signal.exchange(0)) raise_default(sig);
    }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;
};

// The line of a failed commit that says how far it went.
std::string replaced_line(const std::string &replaced) {
    return replaced.empty() ? "No output has been replaced\n" : "Replaced already: " + replaced + "\n";
}

[[noreturn]] void stop_renaming(const std::string &from, const std::string &to, int err,
                                const std::string &replaced) {
    error("Error: cannot rename %s to %s: %s\n%s", from.c_str(), to.c_str(), strerror(err),
          replaced_line(replaced).c_str());
}

}  // namespace

// A name that is a directory cannot take a file: found before anything is renamed.
void staged_files::check_targets() const {
    for (size_t i = 0; i < published_.load(); i++) {
        const entry &e = entries_[i];
        struct stat st;
        if (!e.done.load() && lstat(e.name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            stop_renaming(e.temp, e.name, EISDIR, "");
    }
}

// The old index is set aside first, and put back when the data file cannot be renamed: a data
// file never pairs with an index that is not its own.
void staged_files::commit_output(entry &data, entry *index, std::string &replaced) const {
    std::string old_index;
    if (index) {
        old_index = index->temp + std::string(set_aside);
        if (rename(index->name.c_str(), old_index.c_str()) != 0) {
            if (errno != ENOENT) stop_renaming(index->name, old_index, errno, replaced);
            old_index.clear();  // there was none
        }
    }
    if (rename(data.temp.c_str(), data.name.c_str()) != 0) {
        const int err = errno;
        if (!old_index.empty()) rename(old_index.c_str(), index->name.c_str());
        stop_renaming(data.temp, data.name, err, replaced);
    }
    data.done.store(true);
    replaced += (replaced.empty() ? "" : ", ") + data.shown;
    if (!index) return;
    if (!old_index.empty()) unlink(old_index.c_str());
    if (rename(index->temp.c_str(), index->name.c_str()) != 0)
        stop_renaming(index->temp, index->name, errno, replaced);
    index->done.store(true);
    replaced += ", " + index->shown;
}

void staged_files::commit() {
    check_targets();
    const signals_held held;
    std::string replaced;  // the outputs replaced so far, for a failure part-way
    const size_t n = published_.load();
    for (size_t i = 0; i < n; i++) {
        if (entries_[i].done.load()) continue;
        entry *index = i + 1 < n && entries_[i + 1].index_of_previous ? &entries_[i + 1] : nullptr;
        commit_output(entries_[i], index, replaced);
    }
}

std::string write_failure(int err, const std::string &written) {
    struct stat st;
    struct rlimit limit;
    const bool regular = stat(written.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The kernel writes up to the limit, then refuses with EFBIG: a file at the limit met it.
    if (err == EFBIG || (regular && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                         static_cast<rlim_t>(st.st_size) >= limit.rlim_cur))
        return "file size limit exceeded";
    struct statvfs fs;
    if (!err && regular && statvfs(written.c_str(), &fs) == 0 && fs.f_bavail == 0) err = ENOSPC;
    return err ? strerror(err) : "write error";
}

void staged_files::remove_pending() const noexcept {
    const size_t n = published_.load();
    for (size_t i = 0; i < n; i++)
        if (!entries_[i].done.load()) unlink(entries_[i].temp.c_str());
}

}  // namespace breltaphase
