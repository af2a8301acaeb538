// The sandbox policy of any workspace.
#include <fmt/format.h>

#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/core/sandbox_command.hpp"
#include "lock_rules.hpp"
#include "path_text.hpp"

namespace kessa::bridge {
using detail::quiet;
using detail::read_id;
using detail::throwing;

namespace {

// C0 controls, DEL and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

// A path goes into the Seatbelt profile as a quoted string: a line break or other control
// character would let it end the rule early, and a relative path would mean whatever folder the
// launcher happens to start in.
void check_sandbox_path(const std::string& path) {
    if (has_control_character(path))
        throw BridgeError::invalid_operation("Sandbox path contains control characters");
    if (path.empty() || path.front() != '/')
        throw BridgeError::invalid_operation(fmt::format("Sandbox path must be absolute: {}", path));
}

// The throwing policy operations, once the id has been read.
template <class F>
void change_policy(const SharedState& state, base::Uuid id, F&& f) {
    throwing(state, [&](BridgeState& s) {
        core::Workspace* w = s.workspace_manager.get_mut(id);
        if (!w) throw BridgeError::workspace_not_found();
        f(*w);
    });
}

}  // namespace

std::optional<SandboxInfo> KessaBridge::sandbox_status(const std::string& workspace_id) {
    auto id = detail::try_read_id(workspace_id);
    if (!id) return std::nullopt;
    return quiet(state_, [&](BridgeState& s) -> std::optional<SandboxInfo> {
        const core::Workspace* w = s.workspace_manager.get(*id);
        if (!w) return std::nullopt;
        return sandbox_to_info(w->sandbox_policy);
    });
}

void KessaBridge::sandbox_enable(const std::string& workspace_id) {
    change_policy(state_, read_id(workspace_id), [](core::Workspace& w) {
        if (w.sandbox_policy.enabled) return;
        w.sandbox_policy = core::SandboxPolicy::confined_to(w.cwd);
        w.sandbox_policy.enabled = true;
    });
}

void KessaBridge::sandbox_disable(const std::string& workspace_id) {
    auto id = detail::try_read_id(workspace_id);
    if (!id) return;
    quiet(state_, [&](BridgeState& s) {
        if (core::Workspace* w = s.workspace_manager.get_mut(*id)) w->sandbox_policy.enabled = false;
    });
}

void KessaBridge::sandbox_allow_path(const std::string& workspace_id, const std::string& path, bool writable) {
    const base::Uuid id = read_id(workspace_id);
    check_sandbox_path(path);
    change_policy(state_, id, [&](core::Workspace& w) {
        (writable ? w.sandbox_policy.read_write_paths : w.sandbox_policy.read_only_paths).emplace_back(path);
    });
}

void KessaBridge::sandbox_deny_path(const std::string& workspace_id, const std::string& path) {
    const base::Uuid id = read_id(workspace_id);
    check_sandbox_path(path);
    change_policy(state_, id, [&](core::Workspace& w) { w.sandbox_policy.denied_paths.emplace_back(path); });
}

void KessaBridge::sandbox_set_network(const std::string& workspace_id, bool allow) {
    change_policy(state_, read_id(workspace_id), [&](core::Workspace& w) { w.sandbox_policy.allow_network = allow; });
}

void KessaBridge::sandbox_set_enforcement(const std::string& workspace_id, BridgeEnforcementLevel level) {
    change_policy(state_, read_id(workspace_id), [&](core::Workspace& w) { w.sandbox_policy.enforcement = to_core(level); });
}

std::optional<SandboxCommand> KessaBridge::sandbox_get_command(const std::string& workspace_id,
                                                              const std::string& shell) {
    auto id = detail::try_read_id(workspace_id);
    if (!id || detail::holds_nul(shell)) return std::nullopt;
    return quiet(state_, [&](BridgeState& s) -> std::optional<SandboxCommand> {
        const core::Workspace* w = s.workspace_manager.get(*id);
        if (!w) return std::nullopt;
        // No launcher means no command at all: the caller must not start the shell unconfined.
        auto made = core::generate_sandbox_command(w->sandbox_policy, shell);
        if (!made || !*made) return std::nullopt;
        core::SandboxLaunchCommand& cmd = **made;
        return SandboxCommand{std::move(cmd.executable), std::move(cmd.args), std::move(cmd.extra_env)};
    });
}

}  // namespace kessa::bridge
