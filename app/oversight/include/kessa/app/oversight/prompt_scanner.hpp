#pragma once
// PromptScanner: reads the coding agent's transcripts (".claude/projects/<folder>/*.jsonl") of a
// workspace directory and turns what the user asked, what the agent answered and which tools it
// used into records. It reads each transcript incrementally: a scan reads only the finished lines
// added since the last one, through cursors the caller keeps between scans.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/base/time.hpp"

namespace kessa::app::oversight {

struct PromptRecord {
    std::string uuid;       // the line's "uuid"; a tool use's own "id" when it has one
    std::string timestamp;  // as the agent wrote it
    std::string sessionId;
    std::string text;       // prompt, response, or tool-use description
    std::string role;       // "user", "response" or "tool_use"
    friend bool operator==(const PromptRecord&, const PromptRecord&) = default;
};

// What the audit log keeps of one record's text, worked out on the scan's worker: the personal
// data found in a prompt or response, and its redacted text (a response's first 2,000 characters).
struct PromptRecordScan {
    std::vector<std::string> piiFindings;
    std::string redacted;
};

class PromptScanner {
public:
    using PromptRecord = oversight::PromptRecord;
    // Where one transcript was read up to. A file that is replaced (other device or inode) or
    // shrinks is read again from its start.
    struct Cursor {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t offset = 0;  // just past the last finished line read
    };
    using Cursors = std::map<std::string, Cursor>;  // transcript path -> cursor

    // The records of the lines added to `cwd`'s transcripts since `cursors` were taken, in folder,
    // file and line order. A transcript seen for the first time and last modified before `launch`
    // counts as read: all its lines predate the launch. `visited` collects the paths looked at.
    static std::vector<PromptRecord> scanPrompts(const std::string& cwd, Cursors& cursors, base::Timestamp launch,
                                                 std::vector<std::string>* visited = nullptr);
    // Every record of `cwd`'s transcripts.
    static std::vector<PromptRecord> scanPrompts(const std::string& cwd);

    // The records of one transcript line, tool uses first and the response text last; none for a
    // line that is not JSON, not UTF-8 or not of the expected shape.
    static void parsePromptLine(std::string_view line, std::vector<PromptRecord>& into);
    // Trimmed, not empty and not starting with "<" (the agent's own injected blocks do).
    static bool isHumanPrompt(std::string_view text);
    // Key-like secrets in `text` replaced by "[REDACTED_…]" markers; text a rule could not search
    // to its end is replaced by "[REDACTED_UNSCANNED]".
    static std::string redact(std::string_view text);
    // Findings and redaction for a "user" or "response" record; nothing for the other roles.
    static PromptRecordScan scanRecord(const PromptRecord& record);
};

}  // namespace kessa::app::oversight
