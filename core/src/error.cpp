/*
 * Turns an error into its message text. The kind decides which stored field is shown: the id, the
 * text or the system error code.
 */
#include "kessa/core/error.hpp"

#include <fmt/format.h>

namespace kessa::core {

std::string CoreError::message() const {
    switch (kind_) {
        case Kind::WorkspaceNotFound: return fmt::format("workspace not found: {}", id_.to_string());
        case Kind::PanelNotFound: return fmt::format("panel not found: {}", id_.to_string());
        case Kind::PaneNotFound: return fmt::format("pane not found: {}", id_.to_string());
        case Kind::EmptyTree: return "split tree is empty";
        case Kind::SplitTargetNotFound:
            return fmt::format("cannot split: pane {} not found in tree", id_.to_string());
        case Kind::CannotCloseLastPane: return "cannot close last pane";  // the pane is carried, not shown
        case Kind::ConfigParse: return fmt::format("config parse error: {}", text_);
        case Kind::ConfigFile: return fmt::format("config file error: {}", io_.message());
        case Kind::InvalidKeybinding: return fmt::format("invalid keybinding: {}", text_);
        case Kind::Other: return text_;
    }
    // Reached only if kind_ holds a value outside the cases above. Having no default label lets
    // compilers warn when a new kind is not handled.
    return text_;
}

}  // namespace kessa::core
