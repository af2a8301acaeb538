/*
 * Builds a list of "NAME=value" strings from an existing environment, the process's own when from
 * is null, leaving out names that are removed or replaced and putting the additions last.
 */
#include "kessa/base/environment.hpp"

#include <algorithm>

extern char** environ;

namespace kessa::base {

std::vector<std::string> environment_with(const EnvironmentAdditions& additions,
                                          std::span<const std::string_view> removed_prefixes,
                                          const char* const* from) {
    if (!from) from = environ;
    std::vector<std::string> env;
    for (const char* const* entry = from; *entry; ++entry) {
        const std::string_view text(*entry);
        // An entry without "=" counts as all name, since find then gives npos.
        const auto name = text.substr(0, text.find('='));
        const bool removed = std::any_of(removed_prefixes.begin(), removed_prefixes.end(),
                                         [&](std::string_view prefix) { return name.starts_with(prefix); });
        const bool replaced = std::any_of(additions.begin(), additions.end(),
                                          [&](const auto& added) { return added.first == name; });
        if (!removed && !replaced) env.emplace_back(text);
    }
    // Additions are not tested against the removed prefixes, so a name under a removed prefix can
    // still be set.
    for (const auto& [name, value] : additions) env.push_back(name + "=" + value);
    return env;
}

}  // namespace kessa::base
