#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "sanitizer_options.h"

extern char **environ;

namespace e2e {
namespace {

// The environment of a child: ours, with the given variables set or replaced.
std::vector<std::string> child_environment(const std::map<std::string, std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string_view var(*e);
        if (!extra.count(std::string(var.substr(0, var.find('='))))) env.emplace_back(var);
    }
    for (const auto &[name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

std::vector<std::string> split_words(const char *text) {
    std::istringstream in(text ? text : "");
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The words of a checker command (valgrind ...) that plugin runs go through, if any.
std::vector<std::string> plugin_wrapper() { return split_words(getenv("BRELTAPHASE_WRAPPER")); }

// Text that a sanitizer or valgrind prints when it finds a fault.
bool has_checker_report(const std::string &text) {
    for (const char *marker : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "Invalid read", "Invalid write", "uninitialised", "definitely lost in"})
        if (text.find(marker) != std::string::npos) return true;
    return false;
}

// The content of every input a plugin run names, so that the run can be shown to leave them
// as they were: existing regular files among the arguments (less the output), their indexes,
// and standard input.
std::map<std::string, std::string> snapshot_inputs(const std::vector<std::string> &args,
                                                   const run_options &opts) {
    std::vector<std::string> names;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "-o" || args[i] == "--output") {
            i++;
            continue;
        }
        names.push_back(args[i]);
        names.push_back(args[i] + ".csi");
        names.push_back(args[i] + ".tbi");
    }
    if (!opts.stdin_file.empty()) names.push_back(opts.stdin_file);
    std::map<std::string, std::string> snap;
    for (const std::string &name : names) {
        std::filesystem::path path = name;
        if (path.is_relative() && !opts.cwd.empty()) path = std::filesystem::path(opts.cwd) / path;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) snap[path.string()] = read_file(path.string());
    }
    return snap;
}

void expect_inputs_unchanged(const std::map<std::string, std::string> &before) {
    for (const auto &[path, content] : before) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            ADD_FAILURE() << "the run removed its input " << path;
        else if (read_file(path) != content)
            ADD_FAILURE() << "the run changed its input " << path;
    }
}

result spawn(const std::vector<std::string> &argv, const run_options &opts,
             const std::map<std::string, std::string> &extra_env);

// A pseudo-terminal whose other end a child takes as standard input, closed at the end of
// the scope.
class terminal {
   public:
    terminal() = default;
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;
    ~terminal() {
        if (fd_ >= 0) close(fd_);
    }
    // The path of the other end.
    std::string open() {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0)
            throw std::runtime_error("cannot open a terminal");
        return ptsname(fd_);
    }

   private:
    int fd_ = -1;
};

}  // namespace

result run_command(const std::vector<std::string> &argv, const run_options &opts) {
    return spawn(argv, opts, {});
}

namespace {

result spawn(const std::vector<std::string> &argv, const run_options &opts,
             const std::map<std::string, std::string> &extra_env) {
    temp_dir io;
    const std::string out_path = io / "stdout", err_path = io / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A terminal as standard input: the child opens the pseudo-terminal's other end.
    terminal pty;
    const std::string in_path = opts.stdin_terminal       ? pty.open()
                                : opts.stdin_file.empty() ? "/dev/null"
                                                          : opts.stdin_file;
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    const std::string &stdout_path = opts.stdout_file.empty() ? out_path : opts.stdout_file;
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());

    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::map<std::string, std::string> env_vars = extra_env;
#ifdef SANITIZER_PRELOAD
    // Any child may load the sanitized plugin (a shell running bcftools, bcftools plugin -l).
    env_vars.try_emplace("LD_PRELOAD", SANITIZER_PRELOAD);
    env_vars.try_emplace("ASAN_OPTIONS", breltaphase_test::asan_options_tools);
    env_vars.try_emplace("UBSAN_OPTIONS", breltaphase_test::ubsan_options);
#endif
    std::vector<std::string> env_strings = child_environment(env_vars);
    std::vector<char *> env;
    for (std::string &e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
    int wstatus;
    waitpid(pid, &wstatus, 0);

    result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = opts.stdout_file.empty() ? read_file(out_path) : "";
    r.full_err = read_file(err_path);
    r.err = support::drop_version_warning(r.full_err);
    return r;
}

}  // namespace

std::string bcftools_program() {
    const std::string other = getenv("BRELTAPHASE_BCFTOOLS") ? getenv("BRELTAPHASE_BCFTOOLS") : "";
    if (other.empty()) return BCFTOOLS;
    // A path is made absolute, as runs may start in another directory; a bare name is looked up.
    return other.find('/') == std::string::npos ? other : std::filesystem::absolute(other).string();
}

result run_bcftools(const std::vector<std::string> &args, const run_options &opts) {
    std::vector<std::string> argv{bcftools_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, opts, {{"BCFTOOLS_PLUGINS", PLUGIN_DIR}});
}

// In the sanitized build a plugin run preloads the sanitizer runtimes into the uninstrumented
// bcftools with leak checking (other children get the runtimes without it: see spawn). A run
// may also go through a checker named by BRELTAPHASE_WRAPPER (valgrind and its options), which
// logs to a file of its own. Any report from either fails the test.
result run_plugin(const std::vector<std::string> &args, const run_options &opts) {
    temp_dir logs;
    std::map<std::string, std::string> env{{"BCFTOOLS_PLUGINS", PLUGIN_DIR}};
#ifdef SANITIZER_PRELOAD
    env["LD_PRELOAD"] = SANITIZER_PRELOAD;
    env["ASAN_OPTIONS"] = breltaphase_test::asan_options;
    env["LSAN_OPTIONS"] = std::string("suppressions=") + LSAN_SUPPRESSIONS + ":print_suppressions=0";
    env["UBSAN_OPTIONS"] = breltaphase_test::ubsan_options;
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    std::vector<std::string> argv = plugin_wrapper();
    const bool wrapped = !argv.empty();
    if (wrapped) argv.push_back("--log-file=" + (logs / "checker.log"));
    argv.push_back(bcftools_program());
    argv.push_back("+breltaphase");
    argv.insert(argv.end(), args.begin(), args.end());

    const std::map<std::string, std::string> before = snapshot_inputs(args, opts);
    result r = spawn(argv, opts, env);
    expect_inputs_unchanged(before);

    if (sanitized && has_checker_report(r.err))
        ADD_FAILURE() << "sanitizer report from bcftools +breltaphase:\n" << r.err;
    if (wrapped) {
        std::string log = read_file(logs / "checker.log");
        if (has_checker_report(log) || log.find("ERROR SUMMARY: 0 errors") == std::string::npos)
            ADD_FAILURE() << "checker report from bcftools +breltaphase:\n" << log;
    }
    return r;
}

std::string dump_outputs(const std::string &dir) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".csi") && !name.ends_with(".tbi")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &name : names) {
        std::string stem = name;
        for (const std::string ext : {".bcf", ".vcf.gz", ".vcf"})
            if (stem.size() > ext.size() && stem.ends_with(ext)) {
                stem.resize(stem.size() - ext.size());
                break;
            }
        text += "== " + stem + "\n" + view(dir + "/" + name);
    }
    return text;
}

std::vector<symbol> dynamic_symbols(const std::string &file, const std::string &flags) {
    result r = run_command({"nm", "-D", flags, file});
    if (r.status != 0) throw std::runtime_error("nm failed on " + file + ": " + r.err);
    std::vector<symbol> symbols;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line.size() > 17 && line[0] == ' ' ? "0 " + line : line);
        std::string address, type, name;
        if (fields >> address >> type >> name) symbols.push_back({type[0], name});
    }
    return symbols;
}

std::string make_indexed(const std::string &vcf_path, const temp_dir &dir, const std::string &format,
                         const std::string &stem) {
    std::string base = stem.empty() ? std::filesystem::path(vcf_path).stem().string() : stem;
    std::string out = dir / (base + "." + format);
    result r = run_bcftools({"view", "--no-version", "-O", format == "bcf" ? "b" : "z", "-o", out, vcf_path});
    if (r.status != 0) throw std::runtime_error("bcftools view failed on " + vcf_path + ": " + r.err);
    r = run_bcftools({"index", "-f", out});
    if (r.status != 0) throw std::runtime_error("bcftools index failed on " + out + ": " + r.err);
    return out;
}

std::string view(const std::string &path) {
    result r = run_bcftools({"view", "--no-version", path});
    if (r.status != 0) throw std::runtime_error("bcftools view failed on " + path + ": " + r.err);
    return r.out;
}

}  // namespace e2e
