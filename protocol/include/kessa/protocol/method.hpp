/*
 * A single macro list produces both the enumeration here and the table behind the functions below,
 * so their order and length cannot drift apart. Request text becomes a Method through
 * parse_method, which gives nothing for an unknown name, and wire_name and type_name lead back to
 * text. These two use the enumerator's value as a table index without checking it, so a Method
 * cast from a number outside the list must never reach them.
 */
#pragma once
// The control methods, written once. Each row gives the method's type name (also its enumerator) and its
// wire name; the enumerator's value is the method's index.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kessa::protocol {

// X receives an identifier and a string literal for each row. Values count from 0 in row order:
// Ping is 0, GetVersion 1, WorkspaceList 3. A row inserted in the middle therefore renumbers those
// after it, while one appended at the end leaves the others alone; the row before it then needs a
// closing backslash. Wire names must differ, because parse_method returns the first match and a
// second row with the same name would never be found. A repeated type name does not compile.
#define KESSA_PROTOCOL_METHODS(X)                                         \
    X(Ping, "ping")                                                       \
    X(GetVersion, "get_version")                                          \
    X(GetConfig, "get_config")                                            \
    X(WorkspaceList, "workspace.list")                                    \
    X(WorkspaceCreate, "workspace.create")                                \
    X(WorkspaceSelect, "workspace.select")                                \
    X(WorkspaceClose, "workspace.close")                                  \
    X(WorkspaceRename, "workspace.rename")                                \
    X(WorkspaceGetInfo, "workspace.get_info")                             \
    X(SurfaceSplitRight, "surface.split_right")                           \
    X(SurfaceSplitDown, "surface.split_down")                             \
    X(SurfaceClose, "surface.close")                                      \
    X(SurfaceFocusNext, "surface.focus_next")                             \
    X(SurfaceFocusPrev, "surface.focus_prev")                             \
    X(SurfaceFocusDirection, "surface.focus_direction")                   \
    X(SurfaceZoomToggle, "surface.zoom_toggle")                           \
    X(NotificationList, "notification.list")                              \
    X(NotificationMarkRead, "notification.mark_read")                     \
    X(NotificationClear, "notification.clear")                            \
    X(NotificationSend, "notification.send")                              \
    X(SidebarSetStatus, "sidebar.set_status")                             \
    X(SidebarGetMetadata, "sidebar.get_metadata")                         \
    X(BrowserOpen, "browser.open")                                        \
    X(BrowserNavigate, "browser.navigate")                                \
    X(BrowserEvalJs, "browser.eval_js")                                   \
    X(BrowserGetAccessibilityTree, "browser.get_accessibility_tree")      \
    X(BrowserClickElement, "browser.click_element")                       \
    X(BrowserTypeText, "browser.type_text")                               \
    X(BrowserScreenshot, "browser.screenshot")                            \
    X(TerminalScreenshot, "terminal.screenshot")                          \
    X(SandboxStatus, "sandbox.status")                                    \
    X(SandboxEnable, "sandbox.enable")                                    \
    X(SandboxDisable, "sandbox.disable")                                  \
    X(SandboxAllow, "sandbox.allow")                                      \
    X(SandboxDeny, "sandbox.deny")                                        \
    X(AgentQueueSubmit, "agent_queue.submit")                             \
    X(AgentQueueList, "agent_queue.list")                                 \
    X(AgentQueueStatus, "agent_queue.status")                             \
    X(AgentQueueCancel, "agent_queue.cancel")                             \
    X(WorkspaceHistoryList, "workspace.history_list")                     \
    X(WorkspaceHistoryReopen, "workspace.history_reopen")                 \
    X(WorkspaceHistoryClear, "workspace.history_clear")                   \
    X(AuditList, "audit.list")                                            \
    X(AuditExport, "audit.export")                                        \
    X(AuditClear, "audit.clear")                                          \
    X(AuditSetSensitivePolicy, "audit.set_sensitive_policy")

// One byte has room for 256 methods, values 0 to 255; an enumerator beyond that does not compile.
enum class Method : std::uint8_t {
// Takes only the type name from each row and drops the wire name. This helper is undefined after
// use, but the list macro stays defined, because the source file expands it again to build its
// table.
#define KESSA_PROTOCOL_METHOD_ENUMERATOR(type, wire) type,
    KESSA_PROTOCOL_METHODS(KESSA_PROTOCOL_METHOD_ENUMERATOR)
#undef KESSA_PROTOCOL_METHOD_ENUMERATOR
};

// The method whose wire name equals `text` byte for byte: no trimming, no case folding.
std::optional<Method> parse_method(std::string_view text);

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view wire_name(Method method);
// Upper camel case: the wire name's pieces between "." and "_", each capitalised.
std::string_view type_name(Method method);

// Every method, in index order.
std::span<const Method> all_methods();

}  // namespace kessa::protocol
