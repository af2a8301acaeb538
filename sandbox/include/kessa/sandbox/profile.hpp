#pragma once
// The Seatbelt profile language (SBPL) as far as Kessa's profiles use it: "(version 1)", comments,
// and allow/deny rules over file, process-exec and network operations with literal and subpath
// filters. Anything else is refused, so a profile is never half understood.
#include <string>
#include <string_view>
#include <vector>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

enum class Action { Allow, Deny };

// The operations a rule may name, by their SBPL names.
enum class Operation {
    File,              // "file*"
    FileRead,          // "file-read*"
    FileWrite,         // "file-write*"
    FileReadMetadata,  // "file-read-metadata"
    ProcessExec,       // "process-exec"
    Process,           // "process*"
    Network,           // "network*"
    Sysctl,            // "sysctl*"
    Mach,              // "mach*"
    Ipc,               // "ipc*"
    Signal,            // "signal"
    System,            // "system*"
};

struct Filter {
    enum class Kind { Literal, Subpath };
    Kind kind;
    std::string path;  // unescaped

    friend bool operator==(const Filter&, const Filter&) = default;
};

// A rule with no filter applies everywhere; with several, wherever any of them matches.
struct Rule {
    Action action;
    std::vector<Operation> operations;
    std::vector<Filter> filters;
    int line = 0;  // where the rule starts, for messages

    bool names(Operation op) const;
    friend bool operator==(const Rule&, const Rule&) = default;
};

struct Profile {
    std::vector<Rule> rules;  // in profile order; a later matching rule overrides an earlier one
};

// Fails with a one-line reason ("line 4: unknown operation `file-ioctl`").
base::Result<Profile, std::string> parse_profile(std::string_view text);

}  // namespace kessa::sandbox
