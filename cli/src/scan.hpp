#pragma once
// The first pass over the command line, before the argument parser. It finds the group and the
// command that the words name and rewrites every option value as a word of its own
// ("--title=x", "-tx" and "-t=x" all become "--title" "x"). It refuses what the parser would
// otherwise take wrongly: an option whose value is missing and whose next word is another option
// or begins with a hyphen, a word like "-5" where an option belongs, a value joined to a flag,
// an unknown command word and words that are not UTF-8.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command.hpp"

namespace kessa::cli {

struct Scan {
    std::vector<std::string> words;  // canonical form
    const Group* group = nullptr;
    const Command* command = nullptr;  // "ping" or a command of `group`
    bool help_flag = false;            // "-h" or "--help" was given
    // The help command ("kessa help ...", "kessa GROUP help ..."): the words of the path whose
    // help is asked for, the group word first when it was given in a group.
    std::optional<std::vector<std::string>> help_path;
    std::optional<std::string> error;  // a refused command line
};

Scan scan_words(std::span<const std::string> words);

}  // namespace kessa::cli
