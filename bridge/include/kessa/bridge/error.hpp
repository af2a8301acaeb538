#pragma once
// BridgeError: the one error of the facade's throwing operations; the C interface hands it on as
// its kind's position (1 to 8) and its message text. UnexpectedFault: an internal failure that is
// not a BridgeError (a listing operation on a poisoned lock); the C interface reports it as an
// unexpected failure.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kessa::core {
class CoreError;
}

namespace kessa::bridge {

class BridgeError : public std::exception {
public:
    // The value of each kind is its wire position.
    enum class Kind : std::int32_t {
        WorkspaceNotFound = 1,
        PanelNotFound,
        PaneNotFound,
        InvalidOperation,
        ConfigError,
        PersistenceError,
        IpcError,
        Internal,
    };

    static BridgeError workspace_not_found() { return BridgeError(Kind::WorkspaceNotFound, {}); }
    static BridgeError panel_not_found() { return BridgeError(Kind::PanelNotFound, {}); }
    static BridgeError pane_not_found() { return BridgeError(Kind::PaneNotFound, {}); }
    static BridgeError invalid_operation(std::string text) { return BridgeError(Kind::InvalidOperation, std::move(text)); }
    static BridgeError config_error(std::string text) { return BridgeError(Kind::ConfigError, std::move(text)); }
    static BridgeError persistence_error(std::string text) { return BridgeError(Kind::PersistenceError, std::move(text)); }
    static BridgeError ipc_error(std::string text) { return BridgeError(Kind::IpcError, std::move(text)); }
    static BridgeError internal(std::string text) { return BridgeError(Kind::Internal, std::move(text)); }

    // The three not-found errors lose the id they carry; every other core error becomes Internal
    // with the core's message ("Internal error: cannot close last pane").
    static BridgeError from(const core::CoreError& error);

    Kind kind() const { return kind_; }
    std::int32_t position() const { return static_cast<std::int32_t>(kind_); }
    const std::string& text() const { return text_; }  // the carried text; empty for the not-found kinds
    // The whole text that crosses to the caller: "Workspace not found", "Invalid operation: {}", ...
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const BridgeError& a, const BridgeError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    BridgeError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string message_;
};

class UnexpectedFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of Internal on a poisoned lock, also the message of the fault raised there.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace kessa::bridge
