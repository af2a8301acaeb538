// A repository's settings read as git reads them, only to take out what makes git run a program:
// git itself is never run on a repository a confined process could have written.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "kessa/sandbox/repositories.hpp"

namespace kessa::sandbox {

namespace {

// Whether an entry has a subsection ("diff.<driver>.command"): none, one, either.
enum class Sub { None, Some, Any };

struct ProgramKey {
    std::string_view section;
    Sub sub;
    std::string_view name;  // "*": any name
    bool bang_only = false;  // only a value that runs a shell ("!...")
};

// The settings git documents as running a program (git-config(1)), the status, commit and stash a
// user runs outside reaching most of them.
constexpr ProgramKey kRunsPrograms[] = {
    {"core", Sub::None, "fsmonitor"},       {"core", Sub::None, "hookspath"},   {"core", Sub::None, "sshcommand"},
    {"core", Sub::None, "pager"},           {"core", Sub::None, "editor"},      {"core", Sub::None, "askpass"},
    {"sequence", Sub::None, "editor"},      {"diff", Sub::None, "external"},    {"diff", Sub::Some, "command"},
    {"diff", Sub::Some, "textconv"},        {"merge", Sub::Some, "driver"},     {"filter", Sub::Some, "clean"},
    {"filter", Sub::Some, "smudge"},        {"filter", Sub::Some, "process"},   {"credential", Sub::Any, "helper"},
    {"gpg", Sub::None, "program"},          {"gpg", Sub::Some, "program"},      {"gpg", Sub::Some, "defaultkeycommand"},
    {"alias", Sub::None, "*", true},        {"include", Sub::None, "path"},     {"includeif", Sub::Some, "path"},
    {"remote", Sub::Some, "uploadpack"},    {"remote", Sub::Some, "receivepack"}, {"pager", Sub::None, "*"},
    {"interactive", Sub::None, "difffilter"}, {"difftool", Sub::Some, "cmd"},   {"mergetool", Sub::Some, "cmd"},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool runs_program(const std::string& section, bool has_sub, const std::string& name, std::string_view value) {
    return std::any_of(std::begin(kRunsPrograms), std::end(kRunsPrograms), [&](const ProgramKey& k) {
        return k.section == section && (k.sub == Sub::Any || (k.sub == Sub::Some) == has_sub) &&
               (k.name == "*" || k.name == name) && (!k.bang_only || value.find('!') != std::string_view::npos);
    });
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Reads the settings a line at a time as git does; a line it cannot follow makes what depends
// on it unknown, and unknown counts as running a program.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    std::string run(std::string* taken) {
        std::string kept;
        while (at_ < t_.size()) {
            const std::size_t start = at_;
            const bool keep = line();
            (keep ? kept : taken ? *taken : scratch_).append(t_.substr(start, at_ - start));
        }
        return kept;
    }

private:
    // One logical line from `at_`, which it leaves past its end: whether it is harmless.
    bool line() {
        skip_blanks();
        if (at_ >= t_.size()) return true;
        const char c = t_[at_];
        if (c == '\n') return ++at_, true;
        if (c == '#' || c == ';') return rest_of_line(), true;
        if (c == '[') {
            const bool ok = header();
            if (!ok) known_ = false;
            rest_of_line();
            return ok;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) return rest_of_line(), known_ = false;
        const std::size_t from = at_;
        while (at_ < t_.size() && name_char(t_[at_])) ++at_;
        const std::string name = lower(t_.substr(from, at_ - from));
        skip_blanks();
        std::string_view value;
        bool ok = true;
        if (at_ < t_.size() && t_[at_] == '=') {
            ++at_;
            const std::size_t v = at_;
            ok = value_ends();
            if (!ok) known_ = false;
            value = t_.substr(v, at_ - v);
        } else if (at_ < t_.size() && t_[at_] != '\n') {
            ok = known_ = false;
            rest_of_line();
        } else if (at_ < t_.size()) {
            ++at_;
        }
        return ok && known_ && !runs_program(section_, has_sub_, name, value);
    }

    // "[section]", "[section \"sub\"]" or "[section.sub]", with nothing but a comment after it.
    bool header() {
        ++at_;
        const std::size_t from = at_;
        while (at_ < t_.size() && (name_char(t_[at_]) || t_[at_] == '.')) ++at_;
        std::string name = lower(t_.substr(from, at_ - from));
        if (name.empty()) return false;
        has_sub_ = false;
        if (const auto dot = name.find('.'); dot != std::string::npos) {
            has_sub_ = true;
            name.resize(dot);
        } else if (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t')) {
            skip_blanks();
            if (at_ >= t_.size() || t_[at_] != '"') return false;
            for (++at_; at_ < t_.size() && t_[at_] != '"'; ++at_) {
                if (t_[at_] == '\n') return false;
                if (t_[at_] == '\\' && ++at_ >= t_.size()) return false;
            }
            if (at_ >= t_.size()) return false;
            ++at_;
            has_sub_ = true;
        }
        if (at_ >= t_.size() || t_[at_] != ']') return false;
        ++at_;
        skip_blanks();
        if (at_ < t_.size() && t_[at_] != '\n' && t_[at_] != '#' && t_[at_] != ';') return false;
        section_ = std::move(name);
        known_ = true;
        return true;
    }

    // Past a value, its continued lines with it: whether it ended as git wants.
    bool value_ends() {
        bool quote = false, comment = false;
        while (at_ < t_.size()) {
            const char c = t_[at_++];
            if (c == '\n') return !quote;
            if (comment) continue;
            if (c == '"') quote = !quote;
            else if (!quote && (c == ';' || c == '#')) comment = true;
            else if (c == '\\') {
                if (at_ < t_.size() && t_[at_] == '\r' && at_ + 1 < t_.size() && t_[at_ + 1] == '\n') ++at_;
                if (at_ >= t_.size()) return false;
                ++at_;  // an escape, or a line continued
            }
        }
        return !quote;
    }

    void skip_blanks() {
        while (at_ < t_.size() && blank(t_[at_])) ++at_;
    }
    void rest_of_line() {
        const auto end = t_.find('\n', at_);
        at_ = end == std::string_view::npos ? t_.size() : end + 1;
    }

    std::string_view t_;
    std::size_t at_ = 0;
    std::string section_;
    bool has_sub_ = false;
    // Whether the section of the next entry is known: after a line git may read otherwise than
    // this (a byte-order mark, a header with more after it) it is not, until the next header.
    bool known_ = true;
    std::string scratch_;
};

}  // namespace

std::string harmless_settings(std::string_view text, std::string* taken) {
    // Git stops at a NUL byte; nothing after it is read the same by both.
    if (text.find('\0') != std::string_view::npos) {
        if (taken) *taken = std::string(text);
        return {};
    }
    return Reader(text).run(taken);
}

}  // namespace kessa::sandbox
