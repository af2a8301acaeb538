// Keyboard hints: single letters drive the page; in hint mode every clickable element in view
// carries a letter label, and typing a label clicks its element. All page work is done by
// scripts run in the page.
#include <string_view>

#include "kessa/app/views/browser_view.hpp"

namespace kessa::app::views {

namespace {

// Labels count in base 26, first letter most significant. With 26 elements the width is 1 and they
// run from "a" to "z"; with 30 it is 2, so element 0 is "aa", 25 is "az", 26 is "ba" and 29 is
// "bd". Old labels are removed first, so running it twice leaves one set. Only elements of
// non-zero size whose top left corner is in the window get a label.
constexpr std::string_view kLabelScript = R"((function() {
    document.querySelectorAll('.__kessa_hint').forEach(h => h.remove());
    const selector = 'a[href], button, input, select, textarea, [role="button"], [role="link"], [onclick], ' +
        '[tabindex]:not([tabindex="-1"])';
    const kept = [];
    document.querySelectorAll(selector).forEach(el => {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.height > 0 && r.top >= 0 && r.top < window.innerHeight &&
            r.left >= 0 && r.left < window.innerWidth)
            kept.push([el, r]);
    });
    // Past 26 elements every label has the same number of letters, so none begins another.
    let width = 1;
    for (let span = 26; span < kept.length; span *= 26) width++;
    kept.forEach(([el, r], i) => {
        let label = '';
        for (let d = 0, v = i; d < width; d++, v = Math.floor(v / 26)) label = String.fromCharCode(97 + v % 26) + label;
        const hint = document.createElement('div');
        hint.className = '__kessa_hint';
        hint.textContent = label;
        hint.dataset.label = label;
        hint.style.cssText = 'position:fixed;left:' + r.left + 'px;top:' + r.top + 'px;background:#f7d94c;color:#000;' +
            'font:bold 11px/14px monospace;padding:1px 3px;border-radius:3px;z-index:999999;pointer-events:none;' +
            'box-shadow:0 1px 3px rgba(0,0,0,0.3)';
        document.body.appendChild(hint);
    });
    return kept.length;
})())";

// The typed letters go between head and tail as a quoted string.
constexpr std::string_view kFilterScriptHead = "(function() {\n    const prefix = ";
// Returns "0" when nothing matches or nothing lies under the label, "clicked" or "navigated" after
// a click, otherwise the number of labels still matching. The last label is hidden before the hit
// test so that it cannot be the element found. The click goes to what the page shows one pixel
// inside the corner, perhaps a child of the labelled element, which is why the link is looked for
// with closest().
constexpr std::string_view kFilterScriptTail = R"(;
    const hints = Array.from(document.querySelectorAll('.__kessa_hint'));
    const matches = hints.filter(h => h.dataset.label.startsWith(prefix));
    hints.forEach(h => { h.style.opacity = matches.includes(h) ? '1' : '0.15'; });
    if (matches.length === 0) {
        hints.forEach(h => h.remove());
        return '0';
    }
    if (matches.length === 1) {
        const box = matches[0].getBoundingClientRect();
        matches[0].style.display = 'none';
        const target = document.elementFromPoint(box.left + 1, box.top + 1);
        matches[0].style.display = '';
        hints.forEach(h => h.remove());
        if (!target) return '0';
        target.click();
        return target.closest('a[href]') ? 'navigated' : 'clicked';
    }
    return String(matches.length);
})())";

constexpr std::string_view kClearScript =
    "(function() { document.querySelectorAll('.__kessa_hint').forEach(h => h.remove()); return 'cleared'; })()";

// `action` is tested first, so a scripted entry must leave it null.
struct NormalKey {
    std::string_view key;
    std::string_view script;  // empty: `action` instead
    void (BrowserView::*action)();
};
// Case matters: "g" goes to the top, "G" to the bottom. A scroll of 0.7 of the window keeps the
// last 30% of the old view on screen.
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

// Returns whether the key was used. "f" is handled apart from the table because it also changes
// the mode and starts an empty buffer.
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

// Takes one key of a label. Escape is used up; any other key that is not a single lower-case
// letter also ends hint mode, but returns false as unused.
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
    // The result comes later, so the mode lasts until the page has answered. With 30 labels, "b"
    // leaves "ba" to "bd" and returns "4", which keeps the mode and the buffer; a following "c"
    // clicks "bc" and ends both. A failed script ends them too.
    evaluateJavaScript(script, [this](const ScriptResult& result) {
        if (!result || *result == "clicked" || *result == "navigated" || *result == "0") {
            keyHintMode = KeyHintMode::normal;
            hintBuffer.clear();
        }
    });
    return true;
}

// The mode and buffer are reset at once, without waiting for the page to remove its labels.
void BrowserView::leaveHintMode() {
    keyHintMode = KeyHintMode::normal;
    hintBuffer.clear();
    evaluateJavaScript(std::string(kClearScript));
}

}  // namespace kessa::app::views
