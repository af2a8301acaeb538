/*
 * Turns the raw words into a Scan in one left-to-right pass, after a check of their encoding. The
 * group and command found so far decide which options the next word may name, so the same option
 * can be accepted before a group word and refused after it. An error or a help command ends the
 * pass at once, leaving in the result whatever was gathered up to then.
 */
#include "scan.hpp"

#include <fmt/format.h>

#include "commands/groups.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::cli {
namespace {

// A short_letter of 0 means the option has no short form.
struct OptionSpec {
    char short_letter;
    std::string_view long_name;
    std::string_view value_name;  // empty: a flag
};

constexpr OptionSpec kHelp{'h', "help", {}};
constexpr OptionSpec kTopOptions[] = {{0, "socket", "SOCKET"}, kHelp, {'V', "version", {}}};

// With a group but no command yet, only the help option is known, so "--socket" must come before
// the group word.
std::vector<OptionSpec> options_of(const Group* group, const Command* command) {
    if (!group && !command) return {std::begin(kTopOptions), std::end(kTopOptions)};
    std::vector<OptionSpec> out{kHelp};
    if (command)
        for (const auto& arg : command->args)
            if (!arg.positional()) out.push_back({arg.short_letter, arg.long_name, arg.value_name});
    return out;
}

// The result points into `options`, which must outlive it. A long name is compared up to its first
// "=", a short one by its single letter, so "-tx" looks up "t". A bare "--" matches nothing.
const OptionSpec* find_option(const std::vector<OptionSpec>& options, std::string_view word) {
    if (word.size() > 2 && word.substr(0, 2) == "--") {
        auto name = word.substr(2);
        name = name.substr(0, name.find('='));
        for (const auto& o : options)
            if (o.long_name == name) return &o;
    } else if (word.size() > 1 && word[0] == '-' && word[1] != '-') {
        for (const auto& o : options)
            if (o.short_letter == word[1]) return &o;
    }
    return nullptr;
}

std::string canonical(const OptionSpec& o) {
    return o.long_name.empty() ? fmt::format("-{}", o.short_letter) : fmt::format("--{}", o.long_name);
}

std::string unexpected(std::string_view word) { return fmt::format("unexpected argument '{}' found", word); }

// A lone "-" is an ordinary word, so it can be a positional argument or an option's value.
bool is_option_word(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

Scan scan_words(std::span<const std::string> words) {
    Scan s;
    for (const auto& w : words) {
        if (!base::is_valid_utf8(w)) {
            s.error = "invalid UTF-8 was detected in one or more arguments";
            return s;
        }
    }
    bool positional_only = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (positional_only || !is_option_word(w)) {
            if (s.command) {
                s.words.push_back(w);
                continue;
            }
            // Only before a command is known; after one, "help" is a plain argument. The words
            // that follow are copied without being scanned, options included.
            if (w == "help") {
                s.help_path.emplace();
                if (s.group) s.help_path->push_back(std::string(s.group->word));
                s.help_path->insert(s.help_path->end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
                return s;
            }
            bool known = false;
            if (s.group) {
                for (const auto& c : s.group->commands)
                    if (c.word == w) s.command = &c, known = true;
            } else if (w == commands::kPing.word) {
                s.command = &commands::kPing, known = true;
            } else {
                for (const Group* g : commands::kGroups)
                    if (g->word == w) s.group = g, known = true;
            }
            if (!known) {
                s.error = fmt::format("unrecognized subcommand '{}'", w);
                return s;
            }
            s.words.push_back(w);
            continue;
        }
        if (w == "--") {
            if (!s.command) {
                s.error = unexpected(w);
                return s;
            }
            // The "--" is kept in the output, and every later word passes through unchanged even
            // if it begins with a hyphen.
            positional_only = true;
            s.words.push_back(w);
            continue;
        }

        auto options = options_of(s.group, s.command);
        const OptionSpec* o = find_option(options, w);
        if (!o) {
            s.error = unexpected(w);
            return s;
        }
        // The value joined to the option word, if any.
        std::optional<std::string> joined;
        if (w[1] == '-') {
            if (auto eq = w.find('='); eq != std::string::npos) joined = w.substr(eq + 1);
        } else if (w.size() > 2) {
            // "-tx" and "-t=x" both give "x", while "-t=" gives an empty value, which still counts
            // as supplied.
            joined = w.substr(w[2] == '=' ? 3 : 2);
        }
        // Short flags cannot be bundled: "-hV" is read as "-h" with the value "V" and refused.
        if (o->value_name.empty()) {
            if (joined) {
                s.error = fmt::format("unexpected value '{}' for '{}' found; no more were expected", *joined, canonical(*o));
                return s;
            }
            // The scan goes on after a help flag, so a later bad word is still refused.
            if (o->long_name == kHelp.long_name) s.help_flag = true;
            s.words.push_back(canonical(*o));
            continue;
        }
        if (!joined) {
            std::string missing = fmt::format("a value is required for '{} <{}>' but none was supplied", canonical(*o), o->value_name);
            if (i + 1 == words.size()) {
                s.error = missing;
                return s;
            }
            const std::string& next = words[i + 1];
            // A hyphenated value must be joined: "--title=-5" passes, but "--title -5" is refused,
            // naming "-5" unless it matches a known option.
            if (is_option_word(next)) {
                s.error = find_option(options, next) || next == "--" ? missing : unexpected(next);
                return s;
            }
            joined = next;
            // Steps over the value so that the loop does not take it for a command word or an
            // argument.
            ++i;
        }
        s.words.push_back(canonical(*o));
        s.words.push_back(*joined);
    }
    return s;
}

}  // namespace kessa::cli
