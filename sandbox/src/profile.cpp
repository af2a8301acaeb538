/*
 * Turns the text of a sandbox profile into a list of rules, refusing the whole text at its first
 * error. The text is read once from front to back by a recursive descent parser: the version form,
 * then one rule after another, where a rule is an action, its operations and then its optional
 * path filters. A fixed table maps operation names to enumerators and says which may be denied or
 * filtered. The parsing steps share one position, one line counter and one error message, so they
 * must run in the order of the text.
 */
#include "kessa/sandbox/profile.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace kessa::sandbox {

namespace {

// Rows are looked up by name while operations are read and by enumerator when filters are checked,
// so both must stay unique in the table.
struct OperationName {
    std::string_view name;
    Operation op;
    bool deniable;    // the launcher can enforce a deny of it on Linux
    bool filterable;  // it may carry literal and subpath filters
};

// Reading metadata cannot be refused on Linux, nor can the process, sysctl, Mach, IPC, signal
// and system operations; a profile that tries is refused rather than silently weakened.
constexpr OperationName kOperations[] = {
    {"file*", Operation::File, true, true},
    {"file-read*", Operation::FileRead, true, true},
    {"file-write*", Operation::FileWrite, true, true},
    {"file-read-metadata", Operation::FileReadMetadata, false, true},
    {"process-exec", Operation::ProcessExec, true, true},
    {"process*", Operation::Process, false, false},
    {"network*", Operation::Network, true, false},
    {"sysctl*", Operation::Sysctl, false, false},
    {"mach*", Operation::Mach, false, false},
    {"ipc*", Operation::Ipc, false, false},
    {"signal", Operation::Signal, false, false},
    {"system*", Operation::System, false, false},
};

// A step that returns false or an empty optional has already recorded its message through `fail`;
// callers pass the failure up without adding their own.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    base::Result<Profile, std::string> run() {
        Profile profile;
        skip_space();
        if (!expect_version()) return base::Err(error_);
        // Space is skipped before each end test, so trailing blanks or comments do not start
        // another rule. A profile with the version form alone gives an empty rule list.
        for (skip_space(); !at_end(); skip_space()) {
            auto rule = parse_rule();
            if (!rule) return base::Err(error_);
            profile.rules.push_back(std::move(*rule));
        }
        return profile;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Reads without a bounds check: test `at_end` first.
    char peek() const { return text_[pos_]; }

    // Returns false so that a bool step can fail in one statement. The line reported is where
    // reading stopped, which may be below the start of the rule.
    bool fail(std::string message) {
        error_ = fmt::format("line {}: {}", line_, message);
        return false;
    }

    // Consume text through here or `symbol`, which calls it, so that newlines in comments and
    // strings are counted too.
    void advance() {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }

    // White space and ";" comments up to the end of their line.
    void skip_space() {
        while (!at_end()) {
            char c = peek();
            if (c == ';') {
                while (!at_end() && peek() != '\n') advance();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                advance();
            } else {
                return;
            }
        }
    }

    static bool symbol_char(char c) {
        // The `*` is an ordinary character, not a pattern: `file*` matches its table row by
        // spelling, and `file-*` is an unknown operation.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '*';
    }

    // Empty when the next character cannot be in a symbol. The result points into the profile text
    // and is not a copy.
    std::string_view symbol() {
        std::size_t start = pos_;
        while (!at_end() && symbol_char(peek())) advance();
        return text_.substr(start, pos_ - start);
    }

    bool open() {
        if (at_end() || peek() != '(') return fail(at_end() ? "unexpected end of profile" : "expected `(`");
        advance();
        skip_space();
        return true;
    }

    // Space after the `)` is left for the caller to skip.
    bool close() {
        skip_space();
        if (at_end() || peek() != ')') return fail(at_end() ? "unexpected end of profile" : "expected `)`");
        advance();
        return true;
    }

    bool expect_version() {
        if (!open()) return false;
        if (symbol() != "version") return fail("a profile must begin with (version 1)");
        skip_space();
        // The whole symbol is compared, so `(version 10)` is refused too.
        if (symbol() != "1") return fail("only (version 1) is supported");
        return close();
    }

    std::optional<std::string> string_literal() {
        if (at_end() || peek() != '"') {
            fail("expected a quoted path");
            return std::nullopt;
        }
        advance();
        std::string out;
        while (!at_end() && peek() != '"') {
            char c = peek();
            advance();
            if (c == '\\') {
                // Only a backslash or a quote may be escaped: `"a\"b"` gives a"b, while `\n` is
                // refused.
                if (at_end() || (peek() != '\\' && peek() != '"')) {
                    fail("unsupported escape in string");
                    return std::nullopt;
                }
                c = peek();
                advance();
            }
            out += c;
        }
        if (at_end()) {
            fail("unterminated string");
            return std::nullopt;
        }
        advance();
        return out;
    }

    std::optional<Filter> parse_filter() {
        if (!open()) return std::nullopt;
        auto kind = symbol();
        Filter f{};
        if (kind == "literal") {
            f.kind = Filter::Kind::Literal;
        } else if (kind == "subpath") {
            f.kind = Filter::Kind::Subpath;
        } else {
            fail(kind.empty() ? "expected a filter" : fmt::format("unsupported filter `{}`", kind));
            return std::nullopt;
        }
        skip_space();
        auto path = string_literal();
        if (!path || !close()) return std::nullopt;
        f.path = std::move(*path);
        return f;
    }

    std::optional<Rule> parse_rule() {
        Rule rule{};
        // Taken before `open` moves on, so it is the line of the rule's `(`.
        rule.line = line_;
        if (!open()) return std::nullopt;
        auto action = symbol();
        if (action == "allow") {
            rule.action = Action::Allow;
        } else if (action == "deny") {
            rule.action = Action::Deny;
        } else {
            fail(action.empty() ? "expected allow or deny" : fmt::format("unsupported form `{}`", action));
            return std::nullopt;
        }
        // Operations end at the first character no symbol can hold, normally `(` or `)`. A name
        // after a filter is therefore refused by `close`.
        for (skip_space(); !at_end() && symbol_char(peek()); skip_space()) {
            auto name = symbol();
            auto known = std::find_if(std::begin(kOperations), std::end(kOperations),
                                      [&](const OperationName& o) { return o.name == name; });
            if (known == std::end(kOperations)) {
                fail(fmt::format("unknown operation `{}`", name));
                return std::nullopt;
            }
            // Only a deny is refused here: `(allow signal)` parses, `(deny signal)` does not.
            if (rule.action == Action::Deny && !known->deniable) {
                fail(fmt::format("cannot enforce (deny {}) on Linux", name));
                return std::nullopt;
            }
            rule.operations.push_back(known->op);
        }
        if (rule.operations.empty()) {
            fail("a rule names no operation");
            return std::nullopt;
        }
        for (; !at_end() && peek() == '('; skip_space()) {
            auto filter = parse_filter();
            if (!filter) return std::nullopt;
            rule.filters.push_back(std::move(*filter));
        }
        // Filters follow the operations and apply to all of them, so one that takes none fails the
        // rule: `(allow file* signal (literal "/a"))` is refused for `signal`.
        if (!rule.filters.empty()) {
            for (auto op : rule.operations) {
                // Always finds a row, since the operations were taken from this table.
                auto known = std::find_if(std::begin(kOperations), std::end(kOperations),
                                          [&](const OperationName& o) { return o.op == op; });
                if (!known->filterable) {
                    fail(fmt::format("`{}` takes no path filter", known->name));
                    return std::nullopt;
                }
            }
        }
        if (!close()) return std::nullopt;
        return rule;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::string error_;
};

}  // namespace

// Tests for the listed operation itself: a rule listing just `file*` does not name
// `Operation::FileRead`.
bool Rule::names(Operation op) const { return std::find(operations.begin(), operations.end(), op) != operations.end(); }

base::Result<Profile, std::string> parse_profile(std::string_view text) { return Parser(text).run(); }

}  // namespace kessa::sandbox
