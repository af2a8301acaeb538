#pragma once
// The browser module (libkessa_browser.so): the program finds it in the lib folder beside its
// own bin folder, or at KESSA_BROWSER_MODULE when that is set, and loads it once. A program
// that links the module itself (the browser's tests) uses that copy.
#include <memory>
#include <string>

#include "kessa/app/views/browser_pane.hpp"

namespace kessa::app::views::browser_module {

// Loads the module on a worker, so that the first browser pane need not wait for it.
void loadInBackground();

// A browser pane on `initialURL`. Loads the module first when it is not loaded yet (or waits
// for the worker loading it). Without the module the pane says why it shows no page.
std::unique_ptr<BrowserPane> makePane(std::string panelId, const std::string& initialURL);

}  // namespace kessa::app::views::browser_module
