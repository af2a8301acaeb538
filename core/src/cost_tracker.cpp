/*
 * Adds up token counts and costs from journal lines. For a working directory, it goes through the
 * journals of the matching project folders, and each usage record is added to its file's entry, to
 * the all-time sums and, if recent enough, to the session sums. Two further functions turn text
 * already in memory into lists of usage entries, one through the scanner and LineReader, the other
 * through the strict reader alone.
 */
#include "kessa/core/cost_tracker.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "journal_files.hpp"
#include "journal_reader.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/pricing.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

// Adds each record to its file's entry and the all-time sums, and to the session sums when it
// falls in the window that starts at `since`.
struct Totals {
    // Both members are only borrowed, so a Totals must not outlive the summary and the start time
    // it was made with.
    ProjectCostSummary& summary;
    const std::optional<base::Timestamp>& since;

    // The window limits only the session sums. With a start of 10:00, a record from 09:00 with 100
    // input tokens adds 100 to the file and the all-time sums and nothing to the session.
    void add(SessionCostEntry& file, const journal::UsageLine& r, const std::optional<base::Timestamp>& mtime) {
        const double cost =
            cost_usd(r.model, r.input_tokens, r.output_tokens, r.cache_read_tokens, r.cache_write_tokens);
        summary.alltime_input_tokens += r.input_tokens;
        summary.alltime_output_tokens += r.output_tokens;
        summary.alltime_cache_read_tokens += r.cache_read_tokens;
        summary.alltime_cache_write_tokens += r.cache_write_tokens;
        summary.alltime_cost_usd += cost;

        file.input_tokens += r.input_tokens;
        file.output_tokens += r.output_tokens;
        file.cache_read_tokens += r.cache_read_tokens;
        file.cache_write_tokens += r.cache_write_tokens;
        file.cost_usd += cost;
        if (r.timestamp) {
            // Compared rather than taken from the first and last line, so records need not be in
            // time order.
            if (!file.first_timestamp || *r.timestamp < *file.first_timestamp) file.first_timestamp = r.timestamp;
            if (!file.last_timestamp || *r.timestamp > *file.last_timestamp) file.last_timestamp = r.timestamp;
        }

        if (!in_window(r.timestamp, mtime)) return;
        summary.session_input_tokens += r.input_tokens;
        summary.session_output_tokens += r.output_tokens;
        summary.session_cache_read_tokens += r.cache_read_tokens;
        summary.session_cache_write_tokens += r.cache_write_tokens;
        summary.session_cost_usd += cost;
    }

    // A record without its own time falls in the window by its file's modification time, which
    // must be readable and not before 1970.
    bool in_window(const std::optional<base::Timestamp>& stamp, const std::optional<base::Timestamp>& mtime) const {
        // Without a start time every record counts, and the session sums equal the all-time sums.
        if (!since) return true;
        if (stamp) return *stamp >= *since;
        return mtime && mtime->time_since_epoch().count() >= 0 && *mtime >= *since;
    }
};

}  // namespace

std::vector<CachedUsageEntry> parse_jsonl_content_detailed(std::string_view content) {
    std::vector<CachedUsageEntry> out;
    journal::LineScanner scanner(journal::kUsageNeedles);
    journal::LineReader reader;
    scanner.scan_content(content, [&](std::string_view line) {
        // The model is a view into memory that the reader reuses for later lines, so it is copied
        // into a string here.
        if (auto r = reader.usage(line))
            out.push_back({std::string(r->model), r->input_tokens, r->output_tokens, r->cache_read_tokens,
                           r->cache_write_tokens, r->timestamp});
    });
    return out;
}

std::vector<CachedUsageEntry> parse_jsonl_content_plain(std::string_view content) {
    std::vector<CachedUsageEntry> out;
    journal::for_each_trimmed_line(content, [&](std::string_view line) {
        if (auto r = journal::read_usage_strict(line)) out.push_back(std::move(*r));
    });
    return out;
}

ProjectCostSummary CostTracker::for_project_detailed(std::string_view cwd, std::optional<base::Timestamp> since) {
    ProjectCostSummary summary;
    Totals totals{summary, since};
    journal::LineScanner scanner(journal::kUsageNeedles);
    journal::LineReader reader;
    std::set<fs::path> seen;

    for (const auto& dir : project_dirs_for_cwd(cwd)) {
        for (auto& path : journal::list_journals(dir)) {
            // Project folders may yield the same path twice; counting it again would double its
            // tokens.
            if (!seen.insert(path).second) continue;
            auto file = journal::open_journal(path);
            if (!file) continue;

            // A file that fails part-way adds nothing, as if it could not be read at all.
            auto sessions = std::exchange(summary.sessions, {});
            // The session list is moved out before this copy, so the snapshot taken for each file
            // holds just the sums and does not grow with the number of sessions.
            const ProjectCostSummary sums_before = summary;
            summary.sessions = std::move(sessions);

            SessionCostEntry entry;
            entry.session_id = base::to_utf8_lossy(path.stem().string());
            bool any = false;
            bool read = scanner.scan_file(file->fd(), [&](std::string_view line) {
                if (auto r = reader.usage(line)) {
                    totals.add(entry, *r, file->modification_time());
                    any = true;
                }
            });
            // The snapshot's list is empty, so the real one is set aside while the sums are
            // restored. If the all-time input was 500 and the file added 200 before failing, it is
            // 500 again. Assigning in place keeps the reference in totals valid.
            if (!read) {
                sessions = std::exchange(summary.sessions, {});
                summary = sums_before;
                summary.sessions = std::move(sessions);
                continue;
            }
            // A file without a single usage record gets no session entry.
            if (any) summary.sessions.push_back(std::move(entry));
        }
    }
    return summary;
}

}  // namespace kessa::core
