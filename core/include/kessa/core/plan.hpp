#pragma once
// The user's subscription plan with the agent's vendor.
#include <optional>
#include <string_view>

namespace kessa::core {

class Plan {
public:
    enum Value { Pro, Max5, Max20, Team, Enterprise, Api };

    constexpr Plan(Value v) : value_(v) {}

    // Reads a configured plan text loosely ("MAX (20x)", "max_5", "api"); any other text that
    // starts with "max" is settled by the stored rate-limit tier, everything else is Pro.
    static Plan from_str_loose(std::string_view text);
    // The configured text when it is not empty; otherwise Max5 when the five newest journals show
    // more than twice as many opus as sonnet messages, else Pro.
    static Plan detect(std::optional<std::string_view> configured);

    constexpr Value value() const { return value_; }
    std::string_view name() const;          // "Pro", "Max5", "Max20", "Team", "Enterprise", "Api"
    std::string_view display_name() const;  // "Pro", "Max (5x)", "Max (20x)", "Team", "Enterprise", "API"
    // Whether the plan has five-hour and seven-day allowances: Pro, Max5, Max20 and Team.
    bool has_caps() const;

    friend constexpr bool operator==(Plan, Plan) = default;

private:
    Value value_;
};

}  // namespace kessa::core
