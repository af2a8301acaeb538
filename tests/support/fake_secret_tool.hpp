#pragma once
// A `secret-tool` for tests that need no Secret Service, at a path the application is given: it
// keeps one item of the service "Claude Code-credentials" and answers as the real tool does.
// "search" prints the item, with its secret only while the keyring is unlocked; "lookup" prints
// the secret, first asking to unlock a locked keyring (counted; the unlock succeeds only when the
// test lets the user type the password). Every run is recorded with its arguments.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>


namespace testing_support {

class FakeSecretTool {
public:
    explicit FakeSecretTool(const std::filesystem::path& file) : file_(file) {
        std::filesystem::create_directories(file_.parent_path());
        std::ofstream(file_) << R"(#!/bin/sh
echo "$*" >> "$0.runs"
[ "$2" = service ] && [ "$3" = "Claude Code-credentials" ] && [ $# = 3 ] || exit 2
case "$1" in
search)
  [ -f "$0.secret" ] || exit 0
  printf '[/1]\nlabel = Claude Code-credentials\n'
  if [ -f "$0.locked" ]; then
    echo 'secret-tool: Cannot get secret of a locked object' >&2
  else
    printf 'secret = '; cat "$0.secret"; printf '\n'
  fi
  printf 'created = 2026-01-01 00:00:00\nmodified = 2026-01-01 00:00:00\nschema = org.freedesktop.Secret.Generic\n'
  printf 'attribute.service = Claude Code-credentials\n' ;;
lookup)
  if [ -f "$0.locked" ]; then
    echo prompt >> "$0.prompts"
    [ -f "$0.unlocks" ] || exit 1
    rm "$0.locked"
  fi
  [ -f "$0.secret" ] || exit 1
  cat "$0.secret" ;;
*) exit 2 ;;
esac
)";
        std::filesystem::permissions(file_, std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& path() const { return file_; }
    // The item's secret; none stored: the service finds nothing.
    void store(std::string_view secret) const { std::ofstream(side(".secret")) << secret; }
    void clear() const { std::filesystem::remove(side(".secret")); }
    // A locked keyring; `userUnlocks`: asked to unlock it, the user types the password.
    void lock(bool userUnlocks) const {
        std::ofstream(side(".locked")).flush();
        if (userUnlocks) std::ofstream(side(".unlocks")).flush();
        else std::filesystem::remove(side(".unlocks"));
    }
    bool locked() const { return std::filesystem::exists(side(".locked")); }
    // Runs whose first argument is `verb` ("search", "lookup"); every run with an empty one.
    std::size_t runs(std::string_view verb = {}) const { return countLines(side(".runs"), verb); }
    std::size_t unlockPrompts() const { return countLines(side(".prompts"), {}); }
    void forgetRuns() const {
        std::filesystem::remove(side(".runs"));
        std::filesystem::remove(side(".prompts"));
    }

private:
    std::filesystem::path side(const char* suffix) const { return file_.string() + suffix; }
    static std::size_t countLines(const std::filesystem::path& file, std::string_view prefix) {
        std::ifstream in(file);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.starts_with(prefix) ? 1 : 0;
        return n;
    }

    std::filesystem::path file_;
};

}  // namespace testing_support
