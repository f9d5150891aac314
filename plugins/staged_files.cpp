#include "staged_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bcftools.h"

namespace breltaphase {

namespace {

// The staged files of the run, for the exit hook and the signal handlers, which take no
// argument. It is the one piece of global state here, and it is needed: error() ends the
// process with exit(), which unwinds no stack, so only an exit hook can remove the run's
// temporary files then.
std::atomic<const staged_files *> current{nullptr};

void remove_current() noexcept {
    if (const staged_files *staged = current.load()) staged->remove_pending();
}

constexpr int caught_signals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE};

// Installed with SA_RESETHAND: the signal raised again, once the handler returns, takes its
// default action and ends the process as it would have without the handler.
void remove_and_raise(int sig) {
    remove_current();
    raise(sig);
}

// The permissions of a file made now: 0666 less the umask.
mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

staged_files::staged_files(size_t capacity) : entries_(new entry[capacity]), capacity_(capacity) {
    static const bool hooked = std::atexit(remove_current) == 0;
    (void)hooked;
    current.store(this);
    for (size_t k = 0; k < std::size(caught_signals); k++) {
        struct sigaction now;
        // A signal ignored (nohup) or caught by the host is left as it is.
        if (sigaction(caught_signals[k], nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction remove {};
        remove.sa_handler = remove_and_raise;
        sigemptyset(&remove.sa_mask);
        remove.sa_flags = static_cast<int>(SA_RESETHAND);
        handled_[k] = sigaction(caught_signals[k], &remove, &previous_[k]) == 0;
    }
}

staged_files::~staged_files() {
    remove_pending();
    for (size_t k = 0; k < std::size(caught_signals); k++)
        if (handled_[k]) sigaction(caught_signals[k], &previous_[k], nullptr);
    current.store(nullptr);
}

std::string staged_files::stage(const std::string &name, const char *ending) {
    if (name.empty() || name == "-") return name;
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct stat st;
    mode_t mode;
    if (lstat(name.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || access(name.c_str(), W_OK) != 0) return name;
        mode = st.st_mode & 0777;
    } else {
        if (errno != ENOENT || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return name;
        mode = creation_mode();
    }
    if (published_.load() == capacity_) error("Error: more staged outputs than room for them\n");

    std::string temp = name.substr(0, slash + 1) + "." + name.substr(slash + 1) + ".tmp-XXXXXX" + ending;
    const int fd = mkstemps(temp.data(), static_cast<int>(strlen(ending)));
    if (fd < 0) {
        // A directory this run may not write to: the file is written in place, as without staging.
        if (errno == EACCES || errno == EPERM || errno == EROFS) return name;
        return {};
    }
    const int chmod_ret = fchmod(fd, mode);
    close(fd);
    entry &e = entries_[published_.load()];
    e.temp = temp;
    e.name = name;
    published_.store(published_.load() + 1);  // only now may a handler see it
    if (chmod_ret != 0) return {};
    return temp;
}

void staged_files::commit() {
    for (size_t i = 0; i < published_.load(); i++) {
        entry &e = entries_[i];
        if (e.done.load()) continue;
        if (rename(e.temp.c_str(), e.name.c_str()) != 0)
            error("Error: cannot rename %s to %s: %s\n", e.temp.c_str(), e.name.c_str(), strerror(errno));
        e.done.store(true);
    }
}

void staged_files::remove_pending() const noexcept {
    const size_t n = published_.load();
    for (size_t i = 0; i < n; i++)
        if (!entries_[i].done.load()) unlink(entries_[i].temp.c_str());
}

}  // namespace breltaphase
