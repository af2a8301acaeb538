/*
 * Builds the shared state that the bridge's operations work on, and holds the id parsers they use.
 * Construction reads the config first, then the saved history, and only then wraps everything in
 * one StateLock. The same shared pointer later goes to the IPC handler, so both work on one state.
 */
#include "kessa/bridge/kessa_bridge.hpp"

#include <fmt/format.h>

#include "kessa/base/log.hpp"
#include "kessa/core/dirs.hpp"
#include "kessa/ipc/server.hpp"
#include "lock_rules.hpp"

namespace kessa::bridge {

namespace detail {

base::Uuid read_id(std::string_view text) {
    auto id = base::Uuid::parse(text);
    if (!id) throw BridgeError::invalid_operation(fmt::format("Invalid UUID: {}", id.error()));
    return *id;
}

// Drops the parse reason, so callers can't tell why a text was refused.
std::optional<base::Uuid> try_read_id(std::string_view text) {
    auto id = base::Uuid::parse(text);
    return id ? std::optional(*id) : std::nullopt;
}

}  // namespace detail

namespace {

core::Config load_config(const std::optional<std::string>& path) {
    // Only a path that was named can fail here, with a ConfigError that ends construction.
    if (!path) return core::Config::load_default();
    auto loaded = core::Config::load(*path);
    if (!loaded) throw BridgeError::config_error(loaded.error().message());
    return std::move(loaded).value();
}

}  // namespace

KessaBridge::KessaBridge(std::optional<std::string> config_path) {
    core::Config config = load_config(config_path);
    const auto sessions_dir = core::Dirs::sessions_dir();
    core::HistoryStore history_store(sessions_dir);
    auto history = history_store.load();
    // A failure is only logged and construction goes on.
    if (auto made = core::Dirs::ensure_dirs(); !made)
        base::log::get("kessa_bridge")->warn("Failed to create platform directories: {}", made.error().message());
    // A history that failed to load becomes an empty one. The store is moved in only after load()
    // has used it.
    state_ = std::make_shared<StateLock>(BridgeState{
        core::WorkspaceManager(),
        std::move(config),
        core::AuditLog(core::AuditLog::kDefaultMaxEvents),
        core::AgentQueue(),
        core::SessionStore(sessions_dir),
        sessions_dir,
        history ? std::move(history).value() : core::WorkspaceHistory{},
        std::move(history_store),
        nullptr,
    });
}

// A running server is stopped first: it is declared after the state.
KessaBridge::~KessaBridge() = default;

void KessaBridge::set_ui_callback(std::unique_ptr<UiCallback> callback) {
    // On a poisoned lock the given callback dies with this frame and the registered one stays.
    detail::quiet(state_, [&](BridgeState& s) { s.ui_callback = std::move(callback); });
}

}  // namespace kessa::bridge
