// Agent detection and the browser operations: neither touches the facade's state.
#include <fmt/format.h>

#include "kessa/base/log.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/core/agent.hpp"

namespace kessa::bridge {
namespace {

auto logger() { return base::log::get("kessa_bridge"); }

}  // namespace

// The first active process in the order given decides, and the rest are not looked at. For {100,
// 200} with 100 inactive and 200 active under the name "foo" the result is "active:foo", or plain
// "active" if it has no name. An empty list gives "idle".
std::string KessaBridge::detect_agent_for_pids(const std::vector<std::int32_t>& pids) {
    for (std::int32_t pid : pids) {
        core::AgentDetection found = core::detect_agent_for_pid(pid);
        if (!found.is_active) continue;
        return found.agent_name ? fmt::format("active:{}", *found.agent_name) : std::string("active");
    }
    return "idle";
}

// The facade holds no web views: these only log, and all but navigation refuse. Script code
// and typed text are never logged.
void KessaBridge::browser_navigate(const std::string& panel_id, const std::string& url) {
    // Returns normally although nothing is loaded here, so a caller cannot take the return as a
    // sign that the page was opened.
    logger()->info("browser_navigate: panel={} url={}", panel_id, url);
}

// The script parameter has no name, so the body cannot use it. No string is ever returned: the
// call ends in the exception.
std::string KessaBridge::browser_eval_js(const std::string& panel_id, const std::string&) {
    logger()->info("browser_eval_js: panel={}", panel_id);
    throw BridgeError::invalid_operation(
        "JavaScript evaluation is handled by the UI layer; use the UI layer's web view directly");
}

void KessaBridge::browser_click_element(const std::string& panel_id, const std::string& selector) {
    // Logged before the throw, so a refused call still leaves a trace.
    logger()->info("browser_click_element: panel={} selector={}", panel_id, selector);
    throw BridgeError::invalid_operation("Element clicking is handled by the UI layer");
}

// The text parameter is left unnamed, as the script is in browser_eval_js().
void KessaBridge::browser_type_text(const std::string& panel_id, const std::string&) {
    logger()->info("browser_type_text: panel={}", panel_id);
    throw BridgeError::invalid_operation("Text typing is handled by the UI layer");
}

std::string KessaBridge::browser_screenshot(const std::string& panel_id) {
    logger()->info("browser_screenshot: panel={}", panel_id);
    throw BridgeError::invalid_operation("Browser screenshots are handled by the UI layer");
}

std::string KessaBridge::browser_get_accessibility_tree(const std::string& panel_id) {
    logger()->info("browser_get_accessibility_tree: panel={}", panel_id);
    throw BridgeError::invalid_operation("The accessibility tree is handled by the UI layer");
}

}  // namespace kessa::bridge
