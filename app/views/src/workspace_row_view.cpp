#include "kessa/app/views/workspace_row_view.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/overlay.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>

#include "kessa/app/views/fit_line.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/shown_text.hpp"
#include "kessa/app/views/sidebar_style.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/app/views/widget_tree.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::views {
namespace {

using ThemeRole = KessaTheme::Role;
constexpr int kShownPorts = 3;

void paint(Gtk::Widget& widget, ThemeRole role) { widget.add_css_class(std::string(KessaTheme::cssClass(role))); }

Gtk::Label* makeLabel(const std::string& text, const Pango::FontDescription& font, ThemeRole role) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    setFont(*label, font);
    paint(*label, role);
    label->set_xalign(0);
    // Every text of a row shrinks to an ellipsis rather than be cut at the sidebar's edge.
    label->set_ellipsize(Pango::EllipsizeMode::END);
    return label;
}

// A port of the workspace as a small badge. Shift is read from the press that starts the
// click (a capture-phase gesture sees it before the button's own), not from the keyboard later.
class PortBadgeButton : public Gtk::Button {
public:
    // Only the first badge of the line shrinks to an ellipsis; the others show whole or not at all.
    PortBadgeButton(std::uint16_t port, bool shrinks, std::function<void(std::uint16_t, bool)> onClick)
        : port_(port), onClick_(std::move(onClick)) {
        auto* label = Gtk::make_managed<Gtk::Label>(fmt::format(":{}", port));
        setFont(*label, interfaceFont(10));
        if (shrinks) label->set_ellipsize(Pango::EllipsizeMode::END);
        set_child(*label);
        add_css_class(std::string(sidebar_style::kPortBadge));
        set_has_frame(false);
        noKeyboardFocus(*this);
        setTooltip(*this, fmt::format("Click to open http://localhost:{}\nShift+click to open in default browser", port));
        set_hexpand(false);
        auto press = Gtk::GestureClick::create();
        press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        press->signal_pressed().connect([this, gesture = press.get()](int, double, double) {
            shiftAtPress_ = (gesture->get_current_event_state() & Gdk::ModifierType::SHIFT_MASK) ==
                            Gdk::ModifierType::SHIFT_MASK;
        });
        add_controller(press);
        signal_clicked().connect([this] {
            const bool shift = shiftAtPress_;
            shiftAtPress_ = false;  // a later activation from the keyboard carries no Shift
            if (onClick_) onClick_(port_, shift);
        });
    }

private:
    std::uint16_t port_;
    std::function<void(std::uint16_t, bool)> onClick_;
    bool shiftAtPress_ = false;
};

Gtk::Widget* makePanelLocationRow(const std::string& cwd, const std::optional<std::string>& gitBranch, bool gitDirty) {
    // The path shrinks first; the branch (or "not tracked") keeps its text while there is room
    // and is left out when there is none.
    auto* line = Gtk::make_managed<FitLine>(6);
    auto* path = makeLabel(shownLine(base::paths::tilde_path(cwd)), interfaceFont(11), ThemeRole::secondaryText);
    path->set_ellipsize(Pango::EllipsizeMode::START);
    line->append(*path);
    line->append(*ViewFactories::makeSpacer());
    if (gitBranch) {
        auto* branch = makeLabel("\u2387 " + *gitBranch + (gitDirty ? "*" : ""), interfaceFont(11),
                                 gitDirty ? ThemeRole::amber : ThemeRole::tertiaryText);
        // The branch keeps up to 14 of its characters while the path shrinks.
        branch->set_width_chars(std::min<int>(static_cast<int>(branch->get_text().size()), 14));
        line->append(*branch);
    } else {
        auto* untracked = makeLabel("not tracked", interfaceFont(10), ThemeRole::tertiaryText);
        setTooltip(*untracked, "Not a git repository \u2014 changes are not tracked");
        line->append(*untracked);
    }
    return line;
}

}  // namespace

WorkspaceRowView::WorkspaceRowView(const controller::WorkspaceInfoDTO& workspace,
                                   const std::vector<controller::PanelLocationInfo>& panelLocations,
                                   const std::optional<SandboxBadge>& sandbox, const std::vector<std::uint16_t>& ports,
                                   double cost)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 2) {
    sidebar_style::install();
    setupViews();
    configure(workspace, panelLocations, sandbox, ports, cost);
}

void WorkspaceRowView::setupViews() {
    set_margin_top(6);
    set_margin_bottom(6);
    set_margin_start(12);
    set_margin_end(12);

    // The title shrinks; the badges and the close button's place are left out, last first, when
    // the sidebar is too narrow for them.
    auto* first = Gtk::make_managed<FitLine>(6);
    titleLabel = makeLabel("", systemFont(13, Pango::Weight::BOLD), ThemeRole::primaryText);
    first->append(*titleLabel);

    // The badges show whole or not at all: an ellipsis alone would tell nothing.
    sandboxBadge = makeLabel("sandbox", interfaceFont(9), ThemeRole::amber);
    sandboxBadge->set_ellipsize(Pango::EllipsizeMode::NONE);
    sandboxBadge->add_css_class(std::string(sidebar_style::kSandboxBadge));
    sandboxBadge->set_valign(Gtk::Align::CENTER);
    sandboxBadge->set_visible(false);
    first->append(*sandboxBadge);

    badgeLabel = Gtk::make_managed<Gtk::Label>("");
    setFont(*badgeLabel, interfaceFont(10));
    badgeLabel->add_css_class(std::string(sidebar_style::kCountBadge));
    badgeLabel->set_valign(Gtk::Align::CENTER);
    badgeLabel->set_visible(false);
    first->append(*badgeLabel);

    first->append(*ViewFactories::makeSpacer());
    // The close button's place, kept free whether it shows or not.
    auto* closeRoom = Gtk::make_managed<Gtk::Box>();
    closeRoom->set_size_request(16, -1);
    first->append(*closeRoom);

    closeButton = makeSymbolButton("xmark", "Close workspace", 16);
    noKeyboardFocus(*closeButton);
    paint(*closeButton, ThemeRole::tertiaryText);
    closeButton->set_size_request(16, 16);
    closeButton->set_halign(Gtk::Align::END);
    closeButton->set_valign(Gtk::Align::CENTER);
    closeButton->set_visible(false);
    closeButton->signal_clicked().connect([this] { closeClicked(); });
    // Laid over the first line, not in it: showing it on hover moves no line of the row.
    auto* firstLine = Gtk::make_managed<Gtk::Overlay>();
    firstLine->set_child(*first);
    firstLine->add_overlay(*closeButton);
    append(*firstLine);

    panelStack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    append(*panelStack);

    auto* costLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    costLabel = makeLabel("", interfaceFont(11), ThemeRole::costColor);
    costLabel->set_visible(false);
    costLine->append(*costLabel);
    append(*costLine);

    portStack = Gtk::make_managed<FitLine>(4);
    append(*portStack);

    auto hover = Gtk::EventControllerMotion::create();
    hover->signal_enter().connect([this](double, double) { closeButton->set_visible(true); });
    hover->signal_leave().connect([this] { closeButton->set_visible(false); });
    add_controller(hover);
}

void WorkspaceRowView::configure(const controller::WorkspaceInfoDTO& workspace,
                                 const std::vector<controller::PanelLocationInfo>& panelLocations,
                                 const std::optional<SandboxBadge>& sandbox, const std::vector<std::uint16_t>& ports,
                                 double cost) {
    const std::string title = workspace.tag ? workspace.title + " [" + *workspace.tag + "]" : workspace.title;
    if (titleLabel->get_text().raw() != title) titleLabel->set_text(title);
    sandboxBadge->set_visible(sandbox.has_value());
    if (sandbox && shownSandbox_ != sandbox) {
        sandboxBadge->set_text(sandbox->text);
        if (sandbox->tooltip.empty())
            sandboxBadge->set_has_tooltip(false);
        else
            setTooltip(*sandboxBadge, sandbox->tooltip);
    }
    shownSandbox_ = sandbox;

    if (workspace.unreadNotifications > 0) {
        badgeLabel->set_text(fmt::format(" {} ", workspace.unreadNotifications));
        badgeLabel->set_visible(true);
        addBadgePulseAnimation();
    } else {
        badgeLabel->set_visible(false);
    }

    // One line per distinct folder, in panel order; the workspace's folder when no panel reported one.
    std::vector<std::tuple<std::string, std::optional<std::string>, bool>> lines;
    if (panelLocations.empty()) {
        lines.emplace_back(workspace.cwd, std::nullopt, false);
    } else {
        std::set<std::string> seen;
        for (const auto& location : panelLocations)
            if (seen.insert(location.cwd).second) lines.emplace_back(location.cwd, location.gitBranch, location.gitDirty);
    }
    if (lines != shownLines_) {
        removeAllChildren(*panelStack);
        for (const auto& [cwd, branch, dirty] : lines) panelStack->append(*makePanelLocationRow(cwd, branch, dirty));
        shownLines_ = std::move(lines);
    }

    costLabel->set_visible(cost > 0);
    if (cost > 0) costLabel->set_text(fmt::format("${:.2f}", cost));

    if (shownPorts_ == ports) return;
    shownPorts_ = ports;
    portStack->removeAll();
    const auto shown = std::min<std::size_t>(ports.size(), kShownPorts);
    for (std::size_t i = 0; i < shown; ++i)
        portStack->append(*Gtk::make_managed<PortBadgeButton>(ports[i], i == 0, [this](std::uint16_t port, bool shift) {
            if (onPortClick) onPortClick(port, shift);
        }));
    if (ports.size() > shown) {
        auto* more = makeLabel(fmt::format("+{}", ports.size() - shown), interfaceFont(10), ThemeRole::tertiaryText);
        more->set_ellipsize(Pango::EllipsizeMode::NONE);
        portStack->append(*more);
    }
}

// One pulse, 1.0 to 1.2 and back. GTK restarts a CSS animation when its name changes, so the
// badge swaps between two identical animations on every call.
void WorkspaceRowView::addBadgePulseAnimation() {
    const bool wasA = badgeLabel->has_css_class(std::string(sidebar_style::kPulseA));
    badgeLabel->remove_css_class(std::string(wasA ? sidebar_style::kPulseA : sidebar_style::kPulseB));
    badgeLabel->add_css_class(std::string(wasA ? sidebar_style::kPulseB : sidebar_style::kPulseA));
}

Gtk::Widget& WorkspaceRowView::portsBox() const { return *portStack; }

void WorkspaceRowView::closeClicked() {
    if (onClose) onClose();
}

}  // namespace kessa::app::views
