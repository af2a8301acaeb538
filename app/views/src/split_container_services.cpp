// The container's services for its terminals: the directory poll, the audit scan of what they
// show, scrollback text, shell ids, font and colour, screenshots.
#include <algorithm>
#include <regex>
#include <sstream>

#include <gtkmm/window.h>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/configuration.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/oversight/audit_scanner.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/browser_pane.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/paintable_png.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_audit.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/proc.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/base/uuid.hpp"

namespace kessa::app::views {

namespace {

using controller::AuditSeverityDTO;

// FNV-1a: the same text gives the same 64 bits in every run.
std::uint64_t textHash(std::string_view text) {
    // The empty text gives the first constant itself. The multiplication may overflow: unsigned
    // arithmetic wraps at 64 bits, and the hash counts on that.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        // The byte is read as unsigned, so one of 0x80 or above changes the low eight bits here
        // and is not sign-extended into the upper ones.
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\v\f\r\n";
    const auto start = text.find_first_not_of(kBlank);
    // Blank-only text gives an empty view. Any other result points into the caller's characters
    // and must not outlive them.
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kBlank) - start + 1);
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t count) {
    // `end` stands at the start of a character whenever the outer loop tests it: one step over the
    // lead byte, then over the continuation bytes (10xxxxxx). For "aéb" and a count of 2 it goes
    // 0, 1, 3 and the result is "aé", three bytes. A count beyond the text returns all of it.
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

std::string screenshotStem() { return "kessa_screenshot_" + base::Uuid::random().to_string(); }

// The last `maxLines` lines of `buffer` without trailing blanks and without empty lines at either
// end, then no more than its last `maxBytes` (whole lines where it can); none when nothing is left.
std::optional<std::string> trimmedTail(const std::string& buffer, std::size_t maxLines, std::size_t maxBytes) {
    if (buffer.empty()) return std::nullopt;
    // The lines are views into `buffer`; nothing is copied until the kept ones are joined.
    std::vector<std::string_view> lines;
    std::string_view rest = buffer;
    while (true) {
        const auto newline = rest.find('\n');
        // Without a further newline `newline` is npos, so this takes all that remains and the loop
        // ends after storing it. Text that ends in a newline therefore leaves one empty last line,
        // which is popped below.
        std::string_view line = rest.substr(0, newline);
        const auto last = line.find_last_not_of(" \t\v\f\r");
        lines.push_back(last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1));
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Empty lines at the end go before the count, so they use up none of `maxLines`; those at the
    // front go after it, so the result can be shorter. With a limit of 2 the lines "a", "", "b",
    // "" become "a", "", "b", then "", "b", then "b".
    std::size_t from = lines.size() > maxLines ? lines.size() - maxLines : 0;
    while (from < lines.size() && lines[from].empty()) ++from;
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) text += '\n';
        text += lines[i];
    }
    // The byte limit is checked on the joined text, so the newlines between the lines count too.
    if (text.size() > maxBytes) text = std::string(base::utf8_tail_lines(text, maxBytes));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// The path goes both into the message for a reader and into the metadata, where it can be read
// without parsing the sentence.
controller::AuditEventInfoDTO sensitivePathEvent(const oversight::AuditScanner::SensitiveFile& finding,
                                                 const std::string& workspaceId, const std::string& panelId) {
    auto event = controller::makeAuditEvent(finding.eventType, finding.severity, workspaceId, panelId,
                                            "Sensitive file detected: " + finding.path);
    event.metadataJson = controller::terminalAuditMetadata(base::json::OrderedJson{{"path", finding.path}});
    return event;
}

// Turns one scan result into events, each with a key by which scanTerminalText knows a finding it
// has already recorded. The prefix in the key keeps the kinds apart, so the same text found as PII
// and as an agent command makes two findings.
std::vector<TerminalFinding> terminalFindings(const oversight::AuditScanner::ScanResult& result,
                                              const std::string& workspaceId, const std::string& panelId) {
    std::vector<TerminalFinding> findings;
    for (const auto& file : result.sensitiveFiles)
        findings.push_back({file.eventType + ":" + file.path, sensitivePathEvent(file, workspaceId, panelId)});
    for (const auto& text : result.piiFindings)
        findings.push_back({"PII:" + text, controller::makeAuditEvent("PiiDetected", AuditSeverityDTO::alert,
                                                                      workspaceId, panelId, text)});
    // The key takes 50 characters of the command and the event up to 200: commands that differ
    // only after the 50th character count as one finding. Both cuts fall between characters, so
    // the JSON gets no half of a UTF-8 sequence.
    for (const auto& command : result.agentCommands)
        findings.push_back({"Agent:" + firstCharacters(command, 50),
                            controller::makeAuditEvent("AgentInvocation", AuditSeverityDTO::info, workspaceId, panelId,
                                                       "Agent command detected",
                                                       base::json::OrderedJson{{"command", firstCharacters(command, 200)}})});
    return findings;
}

// The work function takes the process id and the confinement flag by value and touches no view.
// The answer comes back to the completion, which reaches the container through `self`.
void SplitContainer::pollAllTerminalCwds() {
    for (const auto& [panelId, views] : panels) {
        if (!views.terminalView || !views.terminalView->isRunning()) continue;
        // A confined shell's launcher stays in its container's root: the shell's own folder is followed.
        controller::runInBackground(
            self_,
            [pid = views.terminalView->pid(), confined = views.confinedShell] {
                return confined ? base::proc::read_launched_cwd(pid) : base::proc::read_process_cwd(pid);
            },
            [panelId](SplitContainer*& self, std::optional<std::string> cwd) {
                // A read that gives no folder, for instance because the process has ended, leaves
                // the panel's last known folder as it was.
                if (cwd) self->bridge.updatePanelCwd(self->workspaceId, panelId, *cwd);
            });
    }
}

// The shells are handed over first; the text scan then asks the store for each panel's agent and
// puts that name on its events.
void SplitContainer::scanTerminalBuffers() {
    services->updatePanelAgents(terminalShells());
    scanTerminalText();
}

std::vector<oversight::TerminalProcesses> SplitContainer::terminalShells() const {
    std::vector<oversight::TerminalProcesses> shells;
    // A terminal without a positive process id has no shell to look at and is left out.
    for (const auto& [panelId, views] : panels)
        if (views.terminalView && views.terminalView->pid() > 0)
            shells.push_back({panelId, views.terminalView->pid(), views.terminalView->foregroundGroup()});
    return shells;
}

// Reads what each terminal shows now, skips a screen that is the same as at its last scan, and
// records findings not yet recorded for that panel.
void SplitContainer::scanTerminalText() {
    for (auto& [panelId, views] : panels) {
        if (!views.terminalView) continue;
        KessaTerminalView& terminal = *views.terminalView;
        std::optional<std::string> agent;
        // The name is copied, so it does not depend on the store's pointer while events are
        // appended below; one panel's findings share it.
        if (const std::string* found = workspaces.panelAgent(panelId)) agent = *found;

        // The screen is pulled once a scan; its lines, trimmed, without the empty ones.
        const std::string screen = terminal.visibleText();
        std::string text;
        for (std::size_t start = 0; start < screen.size();) {
            // On the last line `find` gives npos, and the minimum turns that into the text's size,
            // so `start` moves past the end and the loop stops. "ab\n\n cd" is cut at 2, 3 and 7
            // and leaves "ab\ncd".
            const std::size_t end = std::min(screen.find('\n', start), screen.size());
            const std::string_view kept = trimmed(std::string_view(screen).substr(start, end - start));
            start = end + 1;
            if (kept.empty()) continue;
            if (!text.empty()) text += '\n';
            text += kept;
        }
        // A blank screen keeps the stored hash, so when the same text comes back after it, that
        // text is not scanned again.
        if (text.empty()) continue;
        // The hash is taken over the trimmed lines, so a change in indentation or empty lines
        // alone does not cause a scan.
        const std::uint64_t hash = textHash(text);
        if (auto last = lastScannedRow.find(panelId); last != lastScannedRow.end() && last->second == hash) continue;
        lastScannedRow[panelId] = hash;

        // The keys outlive a single scan: a finding that stays on a changing screen, or scrolls
        // away and returns, is recorded once for its panel.
        std::set<std::string>& recorded = reportedFindings[panelId];
        for (auto& finding : terminalFindings(oversight::AuditScanner::scan(text), workspaceId, panelId)) {
            // `insert` both looks up and marks the key; `second` is false when the key was already
            // there. The set holds its own copy, so the event can be moved out afterwards.
            if (!recorded.insert(finding.key).second) continue;
            finding.event.agentName = agent;
            bridge.appendAuditEvent(std::move(finding.event));
        }
    }
}

// Gives none for a panel that is unknown or has no terminal, and for a terminal with nothing but
// blanks in the wanted range.
std::optional<std::string> SplitContainer::getScrollbackText(const std::string& panelId, std::size_t maxLines,
                                                             std::size_t maxBytes) const {
    auto found = panels.find(panelId);
    if (found == panels.end() || !found->second.terminalView) return std::nullopt;
    const KessaTerminalView& terminal = *found->second.terminalView;
    // One answer is kept per panel. It is reused while the contents stamp and both limits are
    // equal, so a caller with other limits replaces it.
    std::optional<PanelViews::SavedText>& saved = found->second.savedText;
    const auto stamp = terminal.contentsStamp();
    if (saved && saved->stamp == stamp && saved->maxLines == maxLines && saved->maxBytes == maxBytes) return saved->text;
    // The terminal is asked with the same limits, which are applied again after trimming. An empty
    // result is stored as well, so a blank terminal is not read again until its stamp changes.
    saved = PanelViews::SavedText{stamp, maxLines, maxBytes,
                                  trimmedTail(terminal.recentText(maxLines, maxBytes), maxLines, maxBytes)};
    return saved->text;
}

// Stricter than terminalShells: the terminal must also report that it is running, so a shell that
// has ended is not listed even if its id is still set.
std::vector<std::int32_t> SplitContainer::shellPids() const {
    std::vector<std::int32_t> pids;
    for (const auto& [id, views] : panels)
        if (views.terminalView && views.terminalView->isRunning() && views.terminalView->pid() > 0)
            pids.push_back(views.terminalView->pid());
    return pids;
}

// The size comes from the caller and the family from the configuration. The font is built once and
// shared by the terminals open now.
void SplitContainer::applyFontSize(double size) {
    const auto font = interfaceFont(size, Pango::Weight::NORMAL, configuration.text("font-family"));
    for (auto& [id, views] : panels)
        if (views.terminalView) views.terminalView->setFont(font);
}

void SplitContainer::applyForegroundColor() {
    // A setting that is not a readable hex colour falls back to the theme's terminal foreground.
    const auto color =
        KessaTheme::colorFromHex(configuration.text("terminal-foreground")).value_or(KessaTheme::terminalForeground());
    for (auto& [id, views] : panels)
        if (views.terminalView) views.terminalView->setForegroundColor(color);
}

// A terminal is drawn and saved within this call; a browser answers later, in a callback. Both end
// in copyAndShowScreenshotAlert. With no focused panel, or one that has no views here, nothing
// happens.
void SplitContainer::takeScreenshot() {
    const auto focused = workspaces.focusedPanel();
    if (!focused) return;
    PanelViews* views = panelViews(focused->id);
    if (!views) return;
    if (views->terminalView) {
        // Terminal text is what the audit looks for: a file of our own, readable by us alone.
        KessaTerminalView& terminal = *views->terminalView;
        auto written = savePaintablePng(terminal.paintable(), terminal.widget(), base::paths::temp_dir(), screenshotStem());
        if (!written) return;  // silent, as nothing was made
        copyAndShowScreenshotAlert(written->string());
        return;
    }
    if (!views->browserView) return;
    // The browser is this container's: its completion never comes once the browser is gone.
    views->browserView->takeScreenshot([this](Glib::RefPtr<Gdk::Texture> image) {
            if (!image) {
                controller::logWarning("browser screenshot returned nil image");
                return;
            }
            // The image is encoded here, in the browser's callback, and an empty string means that
            // it failed. The background work then needs nothing but bytes.
            std::string png = texturePng(image->gobj());
            if (png.empty()) {
                controller::logWarning("browser screenshot PNG conversion failed");
                return;
            }
            controller::runInBackground(
                self_,
                [png = std::move(png), folder = base::paths::temp_dir(), stem = screenshotStem()] {
                    return writePrivatePng(png, folder, stem);
                },
                [](SplitContainer*& self, base::Result<std::filesystem::path, std::string> written) {
                    if (!written) {
                        controller::logWarning("browser screenshot write failed: " + written.error());
                        return;
                    }
                    self->copyAndShowScreenshotAlert(written->string(), "browser screenshot");
                });
    });
}

// What goes on the clipboard is the file's path as text, not the picture. `what` is used for the
// log line alone.
void SplitContainer::copyAndShowScreenshotAlert(const std::string& path, std::string_view what) {
    get_clipboard()->set_text(path);
    controller::logInfo(std::string(what) + " saved to " + path);
    // The cast gives null when the container is not inside a window.
    runAlert(dynamic_cast<Gtk::Window*>(get_root()),
             {AlertStyle::informational, "Screenshot Captured", "Screenshot saved and path copied to clipboard.\n" + path,
              {"OK"}, std::nullopt},
             [](const AlertAnswer&) {});
}

}  // namespace kessa::app::views
