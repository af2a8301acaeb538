/*
 * Creates panel descriptions and converts them to and from JSON. The two factories give each panel
 * a fresh random id, a fixed starting title and no unread mark; `location` holds the working
 * directory for a terminal and the URL for a browser.
 */
#include "kessa/core/panel.hpp"

namespace kessa::core {
using base::json::OrderedJson;

namespace {
// Indexed by PanelType in to_string and cast back from the index in decode, so the order must
// match the enum's values.
constexpr std::string_view kPanelTypeNames[] = {"terminal", "browser"};
}  // namespace

PanelInfo PanelInfo::terminal(std::string cwd) {
    return {base::Uuid::random(), PanelType::Terminal, "shell", std::move(cwd), false};
}

PanelInfo PanelInfo::browser(std::string url) {
    return {base::Uuid::random(), PanelType::Browser, "Browser", std::move(url), false};
}

std::string_view to_string(PanelType type) { return kPanelTypeNames[static_cast<int>(type)]; }

OrderedJson to_json(const PanelInfo& p) {
    OrderedJson o;
    o["id"] = p.id.to_string();
    o["panel_type"] = to_string(p.panel_type);
    o["title"] = p.title;
    o["location"] = p.location;
    o["has_unread"] = p.has_unread;
    return o;
}

void decode(const base::json::Value& v, PanelType& out) {
    out = static_cast<PanelType>(base::json::decode_variant(v, kPanelTypeNames));
}

void decode(const base::json::Value& v, PanelInfo& out) {
    base::json::RecordReader("PanelInfo")
        .required("id", out.id)
        .required("panel_type", out.panel_type)
        .required("title", out.title)
        .required("location", out.location)
        .required("has_unread", out.has_unread)
        .read(v);
}

}  // namespace kessa::core
