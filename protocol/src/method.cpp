/*
 * Expands the method list into a constant table and answers from it: names are found by a linear
 * scan, and a method's row by its value as index.
 */
#include "kessa/protocol/method.hpp"

#include <array>

namespace kessa::protocol {
namespace {

struct Row {
    Method method;
    std::string_view type;
    std::string_view wire;
};

constexpr Row kRows[] = {
#define KESSA_PROTOCOL_METHOD_ROW(type, wire) {Method::type, #type, wire},
    KESSA_PROTOCOL_METHODS(KESSA_PROTOCOL_METHOD_ROW)
#undef KESSA_PROTOCOL_METHOD_ROW
};

// Computed at compile time and kept in static storage, so the span from all_methods never dangles.
constexpr auto kMethods = [] {
    std::array<Method, std::size(kRows)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kRows[i].method;
    return out;
}();

// Correct because rows and enumerators come from the same list in the same order.
const Row& row(Method method) { return kRows[static_cast<std::size_t>(method)]; }

}  // namespace

std::optional<Method> parse_method(std::string_view text) {
    for (const auto& r : kRows)
        if (r.wire == text) return r.method;
    return std::nullopt;
}

std::string_view wire_name(Method method) { return row(method).wire; }

std::string_view type_name(Method method) { return row(method).type; }

std::span<const Method> all_methods() { return kMethods; }

}  // namespace kessa::protocol
