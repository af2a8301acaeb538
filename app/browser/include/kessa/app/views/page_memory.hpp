#pragma once
// How much memory a page's web process may take. WebKit measures each page's process at every
// poll: past the conservative and strict shares of the limit it frees what it can, past the kill
// share it ends the process, and the pane says the page was stopped. Without a bound a page that
// keeps allocating grows until the system's out-of-memory killer picks a process, perhaps another.
#include "kessa/app/views/browser_api.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kessa::app::views {

struct PageMemoryBound {
    unsigned limitMegabytes = 2048;
    double conservativeShare = 0.5;  // shares of the limit
    double strictShare = 0.75;
    double killShare = 1.0;
    double pollSeconds = 2.0;
    friend bool operator==(const PageMemoryBound&, const PageMemoryBound&) = default;
};

// The bound for web views made from now on (those made before keep theirs).
KESSA_BROWSER_API void setPageMemoryBound(const PageMemoryBound& bound);
KESSA_BROWSER_API const PageMemoryBound& pageMemoryBound();

// The web context every pane's web view is made in: it carries the bound. Main thread only.
WebKitWebContext* pageWebContext();

// Whether a page's process was ended for its memory in the last few seconds, by a watch of our
// own beside WebKit's (to WebKit that end is a crash).
bool pageProcessEndedForMemory();

}  // namespace kessa::app::views
