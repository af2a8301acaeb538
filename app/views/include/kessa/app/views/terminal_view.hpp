#pragma once
// KessaTerminalView: the terminal emulator of a terminal pane, a VteTerminal behind the few
// operations the panes use. The widget is VTE's own; this object owns a reference to it, its
// signal connections and a paintable of it kept from the start (a paintable made at the moment
// of a screenshot would show nothing).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gdk/gdk.h>
#include <pangomm/fontdescription.h>
#include <gdkmm/rgba.h>

typedef struct _VteTerminal VteTerminal;
typedef struct _GtkAdjustment GtkAdjustment;

namespace Gtk {
class Widget;
class Popover;
}  // namespace Gtk

namespace kessa::app::views {

// What the terminal reports. Held weakly; events may come at any time on the main loop, and a
// receiver moves them on through its own idle source before touching state.
class TerminalEventReceiver {
public:
    virtual ~TerminalEventReceiver() = default;
    virtual void sizeChanged(long columns, long rows) = 0;
    virtual void titleChanged(const std::string& title) = 0;
    // The child's OSC 7 report as received ("file://host/path"); none when it was cleared.
    virtual void currentDirectoryChanged(const std::optional<std::string>& directory) = 0;
    virtual void processTerminated(std::optional<int> exitCode) = 0;
};

// One child to start on the terminal's pseudo-terminal.
struct TerminalChild {
    std::string executable;
    std::vector<std::string> args;             // after argv[0]
    std::vector<std::string> environment;      // the whole environment, "NAME=value"
    std::optional<std::string> argv0;          // none: the executable's path
    std::optional<std::string> workingDirectory;
};

class KessaTerminalView : public std::enable_shared_from_this<KessaTerminalView> {
public:
    // The emulator's defaults kept here: scrollback `scrollbackLines`, "xterm-256color", tabs
    // every 8 columns, a blinking block cursor, mouse reporting, Alt as Meta, the bell; links
    // open on Ctrl+click for http, https and mailto only. Its size is its container's.
    static std::shared_ptr<KessaTerminalView> create(long scrollbackLines = 500);
    ~KessaTerminalView();
    KessaTerminalView(const KessaTerminalView&) = delete;
    KessaTerminalView& operator=(const KessaTerminalView&) = delete;

    Gtk::Widget& widget();
    VteTerminal* vte() const { return terminal_; }
    GdkPaintable* paintable() const { return paintable_; }

    void setFont(const Pango::FontDescription& font);
    void setBackgroundColor(const Gdk::RGBA& color);
    void setForegroundColor(const Gdk::RGBA& color);
    // Opens on right-click, or Shift+right-click while the child has mouse reporting on.
    void setMenu(Gtk::Popover* menu);
    void setEventReceiver(std::weak_ptr<TerminalEventReceiver> receiver) { receiver_ = std::move(receiver); }

    // Starts the child; `done` gets the failure text, or none once the child runs.
    void spawn(const TerminalChild& child, std::function<void(const std::optional<std::string>& failure)> done);
    // Shown on the screen only; the child never reads it.
    void feed(std::string_view text);
    bool isRunning() const { return pid_ > 0 && !exited_; }
    pid_t pid() const { return pid_; }
    // The process group the pseudo-terminal has in the foreground (the job the user runs now, or
    // the shell at its prompt); 0 when the child is gone or the terminal has none.
    pid_t foregroundGroup() const;
    // SIGHUP to the child's process group and SIGTERM to the child. (Dropping the pseudo-terminal
    // of a running child crashes this VTE; a finalized terminal closes it and reaps the child.)
    void terminate();

    long visibleRows() const;
    long columns() const;
    // The shown text, one line per row (a row that wraps on joins the next); one pull.
    std::string visibleText() const;
    // Line `row` of visibleText() (0 = top of the view), without trailing spaces.
    std::string rowText(long row) const;
    // The whole buffer, scrollback included, as UTF-8 text.
    std::string bufferText() const;
    // The text of the last rows, at least `minRows` of them above the shown ones where the
    // scrollback holds them, read from the bottom up and no further than `maxBytes` reach; it may
    // begin and end with up to a screenful of empty rows.
    std::string recentText(std::size_t minRows, std::size_t maxBytes) const;
    // Differs from an earlier stamp whenever the text may have changed since: it counts the
    // terminal's reports of changed contents and of a changed buffer extent (a resize, a cleared
    // scrollback, the other screen), and carries the cursor and the extent, which move with new
    // output before its report comes.
    struct ContentsStamp {
        std::uint64_t changes = 0;
        long lower = 0, upper = 0, cursorRow = 0, cursorColumn = 0;
        bool operator==(const ContentsStamp&) const = default;
    };
    ContentsStamp contentsStamp() const;

    // 0.0 = top of the scrollback, 1.0 = the bottom.
    double scrollPosition() const;
    void scrollTo(double position);
    std::function<void(double)> onScrollPositionChanged;

    // Caseless literal search; gives whether a match was found (and scrolled into view).
    bool findNext(const std::string& text);
    bool findPrevious(const std::string& text);
    void copy();
    void paste();
    void selectAll();

private:
    void setPaletteAndHighlight();
    explicit KessaTerminalView(long scrollbackLines);
    void connectSignals();
    static void titleSignal(VteTerminal* terminal, void* data);
    static void directorySignal(VteTerminal* terminal, void* data);
    static void childExitedSignal(VteTerminal* terminal, int status, void* data);
    static void positionSignal(GtkAdjustment* adjustment, void* data);
    static void extentSignal(GtkAdjustment* adjustment, void* data);
    static void contentsSignal(VteTerminal* terminal, void* data);
    bool setSearch(const std::string& text);
    void onLinkClick(double x, double y);
    bool childReportsMouse() const;

    VteTerminal* terminal_ = nullptr;
    Gtk::Widget* widget_ = nullptr;  // the gtkmm wrapper of terminal_
    GdkPaintable* paintable_ = nullptr;
    std::weak_ptr<TerminalEventReceiver> receiver_;
    Gtk::Popover* menu_ = nullptr;
    std::string searchText_;
    pid_t pid_ = -1;
    bool exited_ = false;
    long lastColumns_ = 0, lastRows_ = 0;
    std::uint64_t contentsChanges_ = 0;
};

}  // namespace kessa::app::views
