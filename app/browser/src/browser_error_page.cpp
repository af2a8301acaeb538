/*
 * Joins fixed HTML with a description, an address and a code into one page string, keeping no
 * state. The two texts pass through htmlEscaped first, so markup in them shows as text; the code
 * needs no escaping, being an integer.
 */
#include "kessa/app/views/browser_error_page.hpp"

namespace kessa::app::views {

std::string htmlEscaped(std::string_view text) {
    std::string out;
    // A lower bound: each escaped character makes the result longer than the input.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // One pass over the input never escapes its own output: "<b" gives "&lt;b", not
            // "&amp;lt;b".
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string errorPageHtml(std::string_view description, std::string_view address, int code) {
    // The HTML delimiter is needed because the button's reload()" would end a plain raw string.
    return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { background: #0c0c0e; color: #e4e4e7; font-family: -apple-system, system-ui, sans-serif;
  display: flex; flex-direction: column; align-items: center; justify-content: center;
  height: 90vh; margin: 0; padding: 20px; }
h1 { color: #f87171; font-size: 20px; margin-bottom: 8px; }
p { color: #a1a1aa; font-size: 14px; margin: 4px 0; text-align: center; max-width: 400px; }
.url { color: #818cf8; word-break: break-all; font-size: 13px; }
.code { color: #71717a; font-size: 12px; }
button { margin-top: 16px; padding: 8px 20px; background: #818cf8; color: white; border: none;
  border-radius: 6px; font-size: 14px; cursor: pointer; }
button:hover { background: #6366f1; }
</style></head><body>
<h1>Unable to Connect</h1>
<p>)HTML" + htmlEscaped(description) +
           R"HTML(</p>
<p class="url">)HTML" + htmlEscaped(address) +
           R"HTML(</p>
<p class="code">Error )HTML" + std::to_string(code) +
           R"HTML(</p>
<button onclick="window.location.reload()">Retry</button>
</body></html>
)HTML";
}

}  // namespace kessa::app::views
