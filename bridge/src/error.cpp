/*
 * Gives each bridge failure its final message and maps core errors onto the bridge's own kinds.
 * The constructor builds the message once from kind and text, so later readers need no formatting.
 */
#include "kessa/bridge/error.hpp"

#include <fmt/format.h>

#include "kessa/core/error.hpp"

namespace kessa::bridge {
namespace {

std::string message_of(BridgeError::Kind kind, const std::string& text) {
    using K = BridgeError::Kind;
    switch (kind) {
        case K::WorkspaceNotFound: return "Workspace not found";
        case K::PanelNotFound: return "Panel not found";
        case K::PaneNotFound: return "Pane not found";
        case K::InvalidOperation: return fmt::format("Invalid operation: {}", text);
        case K::ConfigError: return fmt::format("Config error: {}", text);
        case K::PersistenceError: return fmt::format("Persistence error: {}", text);
        case K::IpcError: return fmt::format("IPC error: {}", text);
        case K::Internal: return fmt::format("Internal error: {}", text);
    }
    // Reached only by a value that none of the cases lists; the raw text is then the message.
    return text;
}

}  // namespace

// The message reads the members, not the moved-from parameter, so kind_ and text_ must be declared
// before message_.
BridgeError::BridgeError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), message_(message_of(kind_, text_)) {}

BridgeError BridgeError::from(const core::CoreError& error) {
    using K = core::CoreError::Kind;
    switch (error.kind()) {
        case K::WorkspaceNotFound: return workspace_not_found();
        case K::PanelNotFound: return panel_not_found();
        case K::PaneNotFound: return pane_not_found();
        default: return internal(error.message());
    }
}

}  // namespace kessa::bridge
