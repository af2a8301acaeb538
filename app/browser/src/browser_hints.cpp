// Keyboard hints: single letters drive the page; in hint mode every clickable element in view
// carries a letter label, and typing a label clicks its element. All page work is done by
// scripts run in the page.
#include <string_view>

#include "kessa/app/views/browser_view.hpp"

namespace kessa::app::views {

namespace {

// The labels live in a closed shadow root under a host element of ours, made in the "kessa"
// script world: the page can neither read nor restyle them, nor add labels of its own. What a
// label chooses is the element recorded when the labels were made (kept in that world's own
// globals, out of the page's reach), never whatever the page draws at the label's place.
constexpr std::string_view kLabelScript = R"((function() {
    const old = window.__kessaHints;
    if (old) old.host.remove();
    window.__kessaHints = null;
    const selector = 'a[href], button, input, select, textarea, [role="button"], [role="link"], [onclick], ' +
        '[tabindex]:not([tabindex="-1"])';
    const kept = [];
    document.querySelectorAll(selector).forEach(el => {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.height > 0 && r.top >= 0 && r.top < window.innerHeight &&
            r.left >= 0 && r.left < window.innerWidth)
            kept.push([el, r]);
    });
    const host = document.createElement('div');
    host.style.cssText = 'all:initial !important;position:fixed !important;left:0 !important;top:0 !important;' +
        'width:0 !important;height:0 !important;z-index:2147483647 !important;pointer-events:none !important;' +
        'display:block !important';
    const root = host.attachShadow({mode: 'closed'});
    // Past 26 elements every label has the same number of letters, so none begins another.
    let width = 1;
    for (let span = 26; span < kept.length; span *= 26) width++;
    const entries = kept.map(([el, r], i) => {
        let label = '';
        for (let d = 0, v = i; d < width; d++, v = Math.floor(v / 26)) label = String.fromCharCode(97 + v % 26) + label;
        const hint = document.createElement('div');
        hint.className = '__kessa_hint';
        hint.textContent = label;
        hint.dataset.label = label;
        hint.style.cssText = 'position:fixed;left:' + r.left + 'px;top:' + r.top + 'px;background:#f7d94c;color:#000;' +
            'font:bold 11px/14px monospace;padding:1px 3px;border-radius:3px;z-index:999999;pointer-events:none;' +
            'box-shadow:0 1px 3px rgba(0,0,0,0.3)';
        root.appendChild(hint);
        return {label, element: el, hint};
    });
    document.documentElement.appendChild(host);
    window.__kessaHints = {host, root, style: host.style.cssText, entries};
    return kept.length;
})())";

constexpr std::string_view kFilterScriptHead = "(function() {\n    const prefix = ";
// Labels the page has taken away or restyled choose nothing: the user may no longer see
// what they would choose.
constexpr std::string_view kFilterScriptTail = R"(;
    const state = window.__kessaHints;
    const clear = () => {
        if (state) state.host.remove();
        window.__kessaHints = null;
    };
    if (!state || !state.host.isConnected || state.host.style.cssText !== state.style) {
        clear();
        return '0';
    }
    const matches = state.entries.filter(e => e.label.startsWith(prefix));
    state.entries.forEach(e => { e.hint.style.opacity = matches.includes(e) ? '1' : '0.15'; });
    if (matches.length === 0) {
        clear();
        return '0';
    }
    if (matches.length === 1) {
        clear();
        const target = matches[0].element;
        if (!target.isConnected) return '0';
        target.click();
        return target.closest('a[href]') ? 'navigated' : 'clicked';
    }
    return String(matches.length);
})())";

constexpr std::string_view kClearScript = "(function() { const state = window.__kessaHints; if (state) "
                                          "state.host.remove(); window.__kessaHints = null; return 'cleared'; })()";

struct NormalKey {
    std::string_view key;
    std::string_view script;  // empty: `action` instead
    void (BrowserView::*action)();
};
constexpr NormalKey kNormalKeys[] = {
    {"j", "window.scrollBy(0, window.innerHeight * 0.7)", nullptr},
    {"k", "window.scrollBy(0, -window.innerHeight * 0.7)", nullptr},
    {"g", "window.scrollTo(0, 0)", nullptr},
    {"G", "window.scrollTo(0, document.body.scrollHeight)", nullptr},
    {"H", "", &BrowserView::goBack},
    {"L", "", &BrowserView::goForward},
    {"r", "", &BrowserView::reload},
};

}  // namespace

bool BrowserView::handleHintNormalKey(const std::string& key) {
    if (key == "f") {
        keyHintMode = KeyHintMode::hints;
        hintBuffer.clear();
        evaluateJavaScript(std::string(kLabelScript));
        return true;
    }
    for (const NormalKey& entry : kNormalKeys) {
        if (entry.key != key) continue;
        if (entry.action) (this->*entry.action)();
        else evaluateJavaScript(std::string(entry.script));
        return true;
    }
    return false;
}

bool BrowserView::handleHintKey(const std::string& key) {
    if (key == "Escape") {
        leaveHintMode();
        return true;
    }
    if (key.size() != 1 || key[0] < 'a' || key[0] > 'z') {
        leaveHintMode();
        return false;
    }
    hintBuffer += key;
    // The buffer holds lower-case letters only, so quoting it makes a JSON string literal.
    const std::string script =
        std::string(kFilterScriptHead) + "\"" + hintBuffer + "\"" + std::string(kFilterScriptTail);
    evaluateJavaScript(script, [this](const ScriptResult& result) {
        if (!result || *result == "clicked" || *result == "navigated" || *result == "0") {
            keyHintMode = KeyHintMode::normal;
            hintBuffer.clear();
        }
    });
    return true;
}

void BrowserView::leaveHintMode() {
    keyHintMode = KeyHintMode::normal;
    hintBuffer.clear();
    evaluateJavaScript(std::string(kClearScript));
}

}  // namespace kessa::app::views
