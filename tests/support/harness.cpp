#include "harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace e2e {
namespace {

std::string drop_version_warning(const std::string &err) {
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line, '\n')) {
        if (line.rfind("WARNING: bcftools version mismatch", 0) == 0) continue;
        kept += line;
        kept += '\n';
    }
    if (!err.empty() && err.back() != '\n' && !kept.empty()) kept.pop_back();
    return kept;
}

}  // namespace

std::string data_path(const std::string &name) { return std::string(TEST_DATA_DIR) + "/" + name; }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

result run_command(const std::vector<std::string> &argv, const run_options &opts) {
    temp_dir io;
    const std::string out_path = io / "stdout", err_path = io / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, opts.stdin_file.empty() ? "/dev/null" : opts.stdin_file.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());

    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
    int wstatus;
    waitpid(pid, &wstatus, 0);

    result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_path);
    r.err = drop_version_warning(read_file(err_path));
    return r;
}

result run_bcftools(const std::vector<std::string> &args, const run_options &opts) {
    std::vector<std::string> argv{BCFTOOLS};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, opts);
}

result run_plugin(const std::vector<std::string> &args, const run_options &opts) {
    setenv("BCFTOOLS_PLUGINS", PLUGIN_DIR, 1);
    std::vector<std::string> argv{"+breltaphase"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_bcftools(argv, opts);
}

temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "breltaphase-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = tmpl;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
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
