#pragma once
// PanelInfo: the record of one panel a pane can show, a terminal or a small browser.
#include <string>

#include "kessa/base/json.hpp"
#include "kessa/base/uuid.hpp"

namespace kessa::core {

enum class PanelType { Terminal, Browser };

struct PanelInfo {
    base::Uuid id;
    PanelType panel_type = PanelType::Terminal;
    std::string title;     // "shell" for terminals, "Browser" for browsers made here
    std::string location;  // a terminal's working directory, a browser's URL
    bool has_unread = false;

    // A new terminal panel in `cwd`, and a new browser panel at `url`, each with a random id.
    static PanelInfo terminal(std::string cwd);
    static PanelInfo browser(std::string url);

    friend bool operator==(const PanelInfo&, const PanelInfo&) = default;
};

std::string_view to_string(PanelType type);  // "terminal", "browser"

// JSON form: "id", "panel_type", "title", "location", "has_unread", all required when read.
base::json::OrderedJson to_json(const PanelInfo& panel);
void decode(const base::json::Value& v, PanelInfo& out);
void decode(const base::json::Value& v, PanelType& out);

}  // namespace kessa::core
