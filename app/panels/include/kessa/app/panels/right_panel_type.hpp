#pragma once
// The kinds of panel the main window's right-hand slot shows; the raw values are fixed.
#include <array>

namespace kessa::app::panels {

enum class RightPanelType {
    notifications = 0,
    audit = 1,
    settings = 2,
    tokenUsage = 3,
    agentQueue = 4,
    sandbox = 5,
    help = 6,
    gitDiff = 7,
    plans = 8,
};

inline constexpr std::array<RightPanelType, 9> kRightPanelTypes = {
    RightPanelType::notifications, RightPanelType::audit,   RightPanelType::settings,
    RightPanelType::tokenUsage,    RightPanelType::agentQueue, RightPanelType::sandbox,
    RightPanelType::help,          RightPanelType::gitDiff, RightPanelType::plans,
};

}  // namespace kessa::app::panels
