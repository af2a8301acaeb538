#include "kessa/base/proc.hpp"

#include <charconv>
#include <string>

#include "kessa/base/file.hpp"

namespace kessa::base::proc {

std::optional<std::uint32_t> parent_in_stat(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);  // " S 1234 ..."
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
    rest.remove_prefix(3);
    rest = rest.substr(0, rest.find(' '));
    std::uint32_t parent = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
    return parent;
}

std::optional<std::uint32_t> parent_pid(std::uint32_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    return parent_in_stat(*stat);
}

}  // namespace kessa::base::proc
