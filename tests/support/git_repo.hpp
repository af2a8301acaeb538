#pragma once
// Real git repositories in a temporary folder, and fake git programs for the cases a real one
// cannot show (a hang, a count of runs).
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kessa/base/file.hpp"
#include "kessa/base/process.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace testing_support {

// A work tree made with `git init -b main` and one commit of "tracked.txt", in `base`.
class GitRepo : public TempDir {
public:
    explicit GitRepo(const std::filesystem::path& base = std::filesystem::temp_directory_path()) : TempDir(base) {
        git({"init", "-q", "-b", "main"});
        write_file(path() / "tracked.txt", "one\n");
        git({"add", "tracked.txt"});
        commit("first");
    }
    std::string dir() const { return path().string(); }

    // Runs the real git in the work tree with the test process's environment minus GIT_*, so
    // that a test's own GIT_* settings reach only the code under test; its output, or a thrown
    // error when it fails.
    std::string git(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"/usr/bin/git", "-C", dir()};
        argv.insert(argv.end(), args.begin(), args.end());
        kessa::base::ProcessOptions options;
        options.env = std::vector<std::string>{};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("GIT_")) options.env->emplace_back(*e);
        auto result = kessa::base::run_process(argv, options);
        if (!result || !result->success())
            throw std::runtime_error("git failed: " + (result ? result->err : result.error()));
        return result->out;
    }
    void commit(const std::string& message) {
        git({"-c", "user.name=Kessa Test", "-c", "user.email=test@kessa.invalid", "commit", "-q", "-m", message});
    }
};

// A script in `dir` that appends one line, "$0 $*", to `marker` whenever something runs it: a
// program a repository names, which the code under test must never run.
inline std::filesystem::path markerScript(const TempDir& dir, const std::filesystem::path& marker) {
    const std::filesystem::path script = dir.path() / "leak.sh";
    write_file(script, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Makes `repo` a partial clone as an agent could leave one: "origin" a promisor remote at `url`
// with the repository's own `settings`, and the objects of HEAD's tree and of "tracked.txt"
// missing, so that a status or a diff fetches them through whatever transport those name.
inline void makePartialClone(GitRepo& repo, const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& settings) {
    const std::string ids = repo.git({"rev-parse", "HEAD:tracked.txt", "HEAD^{tree}"});
    for (std::size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string id = ids.substr(at, end - at);
        std::filesystem::remove(repo.path() / ".git/objects" / id.substr(0, 2) / id.substr(2));
    }
    repo.git({"config", "core.repositoryformatversion", "1"});
    repo.git({"config", "extensions.partialClone", "origin"});
    repo.git({"config", "remote.origin.promisor", "true"});
    repo.git({"config", "remote.origin.url", url});
    for (const auto& [key, value] : settings) repo.git({"config", key, value});
}

// An executable shell script named "git" in a folder of its own.
class FakeGit : public TempDir {
public:
    explicit FakeGit(std::string_view body) {
        std::ofstream(executable()) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(executable(), std::filesystem::perms::owner_all);
    }
    std::filesystem::path executable() const { return path() / "git"; }
    // A file in the fake's folder, for the fake to write and the test to read.
    std::filesystem::path file(std::string_view name) const { return path() / name; }
    std::string read(std::string_view name) const {
        auto text = kessa::base::read_file(file(name));
        return text ? *text : std::string();
    }
};

}  // namespace testing_support
