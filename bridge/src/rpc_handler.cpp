/*
 * Answers control-socket requests straight from the bridge's shared state. A request's method name
 * is parsed and dispatched by Handler; each method reads its parameters through small helpers that
 * treat a wrongly typed member as absent, then does its work inside locked(), which turns a
 * poisoned lock or a thrown exception into an error response. Workspace changes are also reported
 * to the UI callback while the lock is held. The returned callable shares ownership of the state.
 */
#include "kessa/bridge/rpc_handler.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "kessa/base/utf8.hpp"
#include "kessa/base/version.hpp"
#include "kessa/bridge/records.hpp"
#include "kessa/protocol/method.hpp"
#include "path_text.hpp"

namespace kessa::bridge {
namespace {

using base::json::Json;
using protocol::INTERNAL_ERROR;
using protocol::INVALID_PARAMS;
using protocol::Method;
using protocol::RpcRequest;
using protocol::RpcResponse;
using Id = std::optional<Json>;

constexpr std::string_view kLockPoisoned = "Lock poisoned";
constexpr std::string_view kMissingId = "Missing 'id' parameter";
constexpr std::string_view kInvalidUuid = "Invalid UUID";

// A member counts only when params is an object holding it with the kind asked for.
const Json* member(const Json& params, const char* name) {
    // Params may be missing or an array; both then look like an object without the member. The
    // pointer refers into params and is valid only as long as they are.
    if (!params.is_object()) return nullptr;
    auto it = params.find(name);
    return it == params.end() ? nullptr : &*it;
}

// A member of another type counts as absent: {"title": 5} gives the same result as no title, so
// the caller's default applies.
std::optional<std::string> text(const Json& params, const char* name) {
    const Json* v = member(params, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// The first of the names that is present; the client and older peers name some ids differently.
std::optional<std::string> text(const Json& params, std::initializer_list<const char*> names) {
    // A name whose value is not a string is passed over like a missing one, so a later name can
    // still supply the id.
    for (const char* name : names)
        if (auto found = text(params, name)) return found;
    return std::nullopt;
}

// An integer member of either JSON sign; huge unsigned values saturate.
std::optional<std::int64_t> integer(const Json& params, const char* name) {
    const Json* v = member(params, name);
    // Numbers stored as floating point, such as 2.0, are not accepted as integers.
    if (!v || !v->is_number_integer()) return std::nullopt;
    // Unsigned values need their own path because those above the signed maximum don't fit:
    // 9223372036854775808 is returned as 9223372036854775807, where a plain conversion would turn
    // it negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

// Absent and malformed both give an empty result. Methods that must tell the two apart check the
// text first and parse afterwards.
std::optional<base::Uuid> uuid(const std::optional<std::string>& t) {
    if (!t) return std::nullopt;
    auto parsed = base::Uuid::parse(*t);
    return parsed ? std::optional(*parsed) : std::nullopt;
}

RpcResponse invalid(const Id& id, std::string_view message) {
    return RpcResponse::error(id, INVALID_PARAMS, std::string(message));
}

// New workspaces start in the home folder when the caller names none.
std::string default_cwd() {
    const char* home = std::getenv("HOME");
    // The folder is later sent back as a JSON string, which has to be UTF-8, so a HOME in another
    // encoding is replaced by /tmp.
    if (!home || !base::is_valid_utf8(home)) return "/tmp";
    return home;
}

Json queue_entry_json(const core::QueueEntry& e) {
    return Json{{"content", e.content}, {"id", e.id.to_string()}, {"status", core::type_name(e.status)}};
}

// Holds nothing but the shared state, so requests leave no trace in the handler itself; what they
// change lives behind the lock.
class Handler {
public:
    explicit Handler(SharedState state) : state_(std::move(state)) {}

    RpcResponse operator()(const RpcRequest& request) {
        const Id& id = request.id;
        const Json& params = request.params;
        const auto method = protocol::parse_method(request.method);
        // An unknown name is answered here, before any parameter is looked at or the lock is
        // taken.
        if (!method) return RpcResponse::method_not_found(id, request.method);
        switch (*method) {
            case Method::Ping: return RpcResponse::success(id, Json{{"pong", true}});
            case Method::GetVersion: return RpcResponse::success(id, Json{{"version", base::kVersion}});
            case Method::GetConfig: return get_config(id);
            case Method::WorkspaceList: return workspace_list(id);
            case Method::WorkspaceCreate: return workspace_create(id, params);
            case Method::WorkspaceSelect: return workspace_select(id, params);
            case Method::NotificationList: return notification_list(id);
            case Method::AgentQueueSubmit: return queue_submit(id, params);
            case Method::AgentQueueList: return queue_list(id);
            case Method::AgentQueueStatus: return queue_status(id, params);
            case Method::AgentQueueCancel: return queue_cancel(id, params);
            case Method::AuditList: return audit_list(id);
            // These names are known to the protocol, so they get an error of their own instead of
            // "method not found".
            case Method::BrowserOpen:
            case Method::BrowserNavigate:
            case Method::BrowserEvalJs:
            case Method::BrowserGetAccessibilityTree:
            case Method::BrowserClickElement:
            case Method::BrowserTypeText:
            case Method::BrowserScreenshot:
            case Method::TerminalScreenshot:
                return RpcResponse::error(id, INTERNAL_ERROR, "Method requires UI layer (not available via bridge IPC)");
            // Catches every other known method. A method newly added to the protocol lands here
            // without a compiler warning until it gets a case of its own.
            default:
                return RpcResponse::internal_error(
                    id, fmt::format("Method {} not yet implemented in bridge IPC", protocol::type_name(*method)));
        }
    }

private:
    // Runs `body(state)` under the lock. A callback that fails inside leaves the lock poisoned
    // (StateLock marks it) and the request is answered like any on a poisoned lock; the server
    // never sees the failure.
    template <class F>
    RpcResponse locked(const Id& id, F&& body) {
        // The try encloses the whole locked call, so an exception from the body has already passed
        // through StateLock, which marks the poisoning, before it becomes a response.
        try {
            return state_->with([&](BridgeState& s, bool poisoned) {
                if (poisoned) return RpcResponse::error(id, INTERNAL_ERROR, std::string(kLockPoisoned));
                return body(s);
            });
        } catch (const BridgeError& e) {
            // Only a BridgeError keeps its own message; any other exception is reported as a
            // poisoned lock.
            return RpcResponse::internal_error(id, e.message());
        } catch (...) {
            return RpcResponse::error(id, INTERNAL_ERROR, std::string(kLockPoisoned));
        }
    }

    RpcResponse get_config(const Id& id) {
        return locked(id, [&](BridgeState& s) {
            Json out = Json::object();
            // Copies the settings out under the lock, so the response doesn't depend on later
            // config changes.
            for (const auto& [key, value] : s.config.values()) out[key] = value;
            return RpcResponse::success(id, std::move(out));
        });
    }

    RpcResponse workspace_list(const Id& id) {
        return locked(id, [&](BridgeState& s) {
            Json out = Json::array();
            for (const auto& w : s.workspace_manager.workspaces())
                out.push_back(Json{{"cwd", w.cwd}, {"id", w.id.to_string()}, {"title", w.title}});
            return RpcResponse::success(id, std::move(out));
        });
    }

    RpcResponse workspace_create(const Id& id, const Json& params) {
        std::string title = text(params, "title").value_or("New");
        // Only an absent or non-string cwd gets the default; an empty string from the caller is
        // passed on as it is.
        std::string cwd = text(params, "cwd").value_or(default_cwd());
        // Tested before locking, so a refused folder creates no workspace and triggers no
        // callback.
        if (detail::holds_nul(cwd)) return invalid(id, detail::kFolderHoldsNul);
        return locked(id, [&](BridgeState& s) {
            // The new id is turned into text at once; the callbacks and the response use that copy
            // and need no reference to the workspace.
            const std::string made = s.workspace_manager.create(std::move(title), std::move(cwd)).id.to_string();
            // Runs with the lock held, so a callback must not wait for another thread that needs
            // the state. The list change is reported before the workspace itself, so a listener
            // can refresh its list first.
            s.notify([&](UiCallback& cb) {
                cb.workspace_list_changed();
                cb.workspace_changed(made);
            });
            return RpcResponse::success(id, Json{{"id", made}});
        });
    }

    // By "id" (any UUID text form), or by "index", a position in the list as the client sends it.
    // An unknown workspace is {"ok":false} and nothing is reported.
    RpcResponse workspace_select(const Id& id, const Json& params) {
        const auto id_text = text(params, "id");
        // The id wins when both are sent. An id that is not a string counts as absent, so {"id":
        // 5, "index": 2} selects by index.
        const auto index = id_text ? std::nullopt : integer(params, "index");
        if (!id_text && !index) return invalid(id, kMissingId);
        return locked(id, [&](BridgeState& s) {
            std::optional<base::Uuid> target;
            std::string reported;
            if (id_text) {
                // Parsed only under the lock, so with a poisoned lock even a malformed id is
                // answered as "Lock poisoned".
                target = uuid(id_text);
                if (!target) return invalid(id, kInvalidUuid);
                // The callback receives the id as the caller spelled it; selection by index
                // reports the printed form of the stored id.
                reported = *id_text;
            } else {
                const auto list = s.workspace_manager.workspaces();
                // With three workspaces, 0 to 2 pick one, while 3 or -1 leave the target empty,
                // which ends as {"ok":false} and not as an error.
                if (*index >= 0 && static_cast<std::uint64_t>(*index) < list.size()) {
                    target = list[static_cast<std::size_t>(*index)].id;
                    reported = target->to_string();
                }
            }
            // The empty target is tested first, so select_by_id runs only with a real id.
            const bool found = target && s.workspace_manager.select_by_id(*target);
            if (found) s.notify([&](UiCallback& cb) { cb.workspace_changed(reported); });
            return RpcResponse::success(id, Json{{"ok", found}});
        });
    }

    RpcResponse notification_list(const Id& id) {
        return locked(id, [&](BridgeState& s) {
            Json out = Json::array();
            // Without an active workspace the reply is a successful empty array. Notifications of
            // other workspaces are not included.
            if (const core::Workspace* w = s.workspace_manager.active())
                for (const auto& n : w->notifications.notifications())
                    out.push_back(Json{{"body", n.body}, {"title", n.title}});
            return RpcResponse::success(id, std::move(out));
        });
    }

    // The client sends the workspace, priority and dependency too; each is taken when it is
    // well-formed and otherwise left out (priority 0). Queuing is not completion: no callback.
    RpcResponse queue_submit(const Id& id, const Json& params) {
        auto content = text(params, "content");
        // Content is the only required parameter. The test is for presence, so an empty string
        // passes.
        if (!content) return invalid(id, "Missing 'content' parameter");
        const auto workspace = uuid(text(params, "workspace_id"));
        const auto depends_on = uuid(text(params, "depends_on"));
        std::int32_t priority = 0;
        // A value outside the 32-bit range is dropped, not clamped: 3000000000 gives priority 0,
        // not the largest priority.
        if (auto p = integer(params, "priority");
            p && *p >= std::numeric_limits<std::int32_t>::min() && *p <= std::numeric_limits<std::int32_t>::max())
            priority = static_cast<std::int32_t>(*p);
        return locked(id, [&](BridgeState& s) {
            const base::Uuid entry = s.queue.submit_with_depends(std::move(*content), workspace, priority, depends_on);
            // "entry_id" too: the client prints that member alone.
            const std::string text = entry.to_string();
            return RpcResponse::success(id, Json{{"id", text}, {"entry_id", text}});
        });
    }

    RpcResponse queue_list(const Id& id) {
        return locked(id, [&](BridgeState& s) {
            Json out = Json::array();
            for (const auto& e : s.queue.entries()) out.push_back(queue_entry_json(e));
            return RpcResponse::success(id, std::move(out));
        });
    }

    // The entry named by "id" or, as the client sends it, "entry_id": parameter, then lock, then
    // UUID, the order every id method keeps.
    template <class F>
    RpcResponse with_entry(const Id& id, const Json& params, F&& body) {
        // "id" is tried first, so it wins when both are sent as strings.
        const auto entry_text = text(params, {"id", "entry_id"});
        if (!entry_text) return invalid(id, kMissingId);
        return locked(id, [&](BridgeState& s) {
            const auto entry = uuid(entry_text);
            if (!entry) return invalid(id, kInvalidUuid);
            // The body runs with the lock still held, so looking up the entry and using it form
            // one step.
            return body(s, *entry);
        });
    }

    RpcResponse queue_status(const Id& id, const Json& params) {
        return with_entry(id, params, [&](BridgeState& s, const base::Uuid& entry) {
            auto found = s.queue.get(entry);
            // An unknown entry is an error here, whereas queue_cancel reports its outcome in "ok"
            // of a successful reply.
            if (!found) return invalid(id, "Entry not found");
            return RpcResponse::success(id, queue_entry_json(*found));
        });
    }

    RpcResponse queue_cancel(const Id& id, const Json& params) {
        return with_entry(id, params, [&](BridgeState& s, const base::Uuid& entry) {
            return RpcResponse::success(id, Json{{"ok", s.queue.cancel(entry)}});
        });
    }

    RpcResponse audit_list(const Id& id) {
        return locked(id, [&](BridgeState& s) {
            Json out = Json::array();
            // Sends the whole log without a severity filter, and leaves out ids and metadata,
            // which the facade's own audit records carry.
            for (const auto& e : s.audit_log.events())
                out.push_back(Json{{"description", e.description},
                                   {"event_type", core::type_name(e.event_type)},
                                   {"severity", core::type_name(e.severity)},
                                   {"timestamp", time_text(e.timestamp)}});
            return RpcResponse::success(id, std::move(out));
        });
    }

    SharedState state_;
};

}  // namespace

RpcHandler build_bridge_rpc_handler(SharedState state) {
    // The Handler sits behind a shared pointer, so copies of the callable use the same one, and
    // the state lives at least as long as the last copy.
    return [handler = std::make_shared<Handler>(std::move(state))](RpcRequest request) {
        return (*handler)(request);
    };
}

}  // namespace kessa::bridge
