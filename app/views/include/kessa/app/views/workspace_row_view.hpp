#pragma once
// WorkspaceRowView: one workspace in the expanded sidebar: its title with the sandbox and count
// badges and a close button shown on hover, one line per distinct panel folder with its git
// state, the cost, and up to three port buttons. It shows what the sidebar hands it and reports
// close and port clicks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtkmm/box.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/views/sandbox_notice.hpp"

namespace Gtk {
class Button;
class Label;
}  // namespace Gtk

namespace kessa::app::views {

class FitLine;

class WorkspaceRowView : public Gtk::Box {
public:
    WorkspaceRowView(const controller::WorkspaceInfoDTO& workspace,
                     const std::vector<controller::PanelLocationInfo>& panelLocations,
                     const std::optional<SandboxBadge>& sandbox, const std::vector<std::uint16_t>& ports, double cost);

    // Shows new inputs in the same row.
    void configure(const controller::WorkspaceInfoDTO& workspace,
                   const std::vector<controller::PanelLocationInfo>& panelLocations,
                   const std::optional<SandboxBadge>& sandbox, const std::vector<std::uint16_t>& ports, double cost);

    std::function<void()> onClose;
    std::function<void(std::uint16_t port, bool shift)> onPortClick;

    // Its parts, for the sidebar's tests.
    Gtk::Label& title() const { return *titleLabel; }
    Gtk::Label& badge() const { return *badgeLabel; }
    Gtk::Label& sandbox() const { return *sandboxBadge; }
    Gtk::Button& close() const { return *closeButton; }
    Gtk::Box& panels() const { return *panelStack; }
    Gtk::Label& cost() const { return *costLabel; }
    Gtk::Widget& portsBox() const;

private:
    void setupViews();
    void addBadgePulseAnimation();
    void closeClicked();

    Gtk::Label* titleLabel = nullptr;
    Gtk::Label* badgeLabel = nullptr;
    Gtk::Label* sandboxBadge = nullptr;
    Gtk::Button* closeButton = nullptr;
    Gtk::Box* panelStack = nullptr;
    Gtk::Label* costLabel = nullptr;
    FitLine* portStack = nullptr;

    // What the folder lines and port badges show now; a refresh with the same leaves them be,
    // so the sidebar's periodic refresh makes no widgets when nothing changed.
    std::vector<std::tuple<std::string, std::optional<std::string>, bool>> shownLines_;
    std::optional<std::vector<std::uint16_t>> shownPorts_;
    std::optional<SandboxBadge> shownSandbox_;
};

}  // namespace kessa::app::views
