/*
 * Fills a home folder with made-up session journals, one JSON object per line, and counts what it
 * wrote in a GeneratedSet. generate_journals chooses folders, names and sizes, and one Writer
 * fills each ordinary session turn by turn until its size is reached. A message entry is put
 * together as text, opened by head() and closed by tail(), with its prose cut from a pool built
 * once and escaped on the way. The choices come from seeded generators, so adding, dropping or
 * moving a draw changes what the same generator yields afterwards.
 */
#include "journal_generator.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace usage_bench {
namespace fs = std::filesystem;

namespace {

// Raw text that tool results and messages are cut from: source code with tabs, quotes,
// backslashes, non-ASCII text and the odd terminal escape, as real tool output has.
std::string make_pool() {
    std::string pool;
    // A fixed seed keeps the pool the same whatever seed the caller passes to generate_journals.
    std::mt19937_64 rng(7);
    for (int i = 0; pool.size() < (1 << 20); ++i) {
        switch (rng() % 6) {
            case 0: pool += fmt::format("{:6}\tfn handle_{}(req: &Request) -> Result<Response> {{\n", i, i); break;
            case 1: pool += fmt::format("{:6}\t    let path = \"src/module_{}/mod.rs\"; // naïve → fixed\n", i, i % 97); break;
            case 2: pool += fmt::format("{:6}\t    if value > {} {{ return Err(\"too large: \\\\ {}\"); }}\n", i, i * 31, i); break;
            case 3: pool += fmt::format("\x1b[32m✓\x1b[0m test suite::case_{} ... ok ({} ms)\n", i, i % 400); break;
            case 4: pool += fmt::format("{:6}\t}}\n", i); break;
            default: pool += "The change keeps the old behaviour for callers that pass a path; 🙂 see notes.\n"; break;
        }
    }
    return pool;
}

void append_escaped(std::string& out, std::string_view raw) {
    for (char c : raw) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
}

class Writer {
public:
    // Filling image_ takes 4 Mi draws from rng_ before the first session, so changing its size
    // changes the text of every session.
    Writer(std::uint64_t seed, std::string cwd) : rng_(seed), pool_(make_pool()), cwd_(std::move(cwd)) {
        static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        image_.resize(4 << 20);
        for (auto& c : image_) c = kBase64[rng_() % 64];
    }

    // One session of about `bytes`, written to `path`; returns the bytes written.
    std::uint64_t session(const fs::path& path, std::uint64_t bytes, GeneratedSet& set) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + path.string());
        session_id_ = id(36);
        std::uint64_t written = 0;
        // The size is checked between turns, so a session ends on a whole line and runs past
        // `bytes` by up to one turn; callers must count the returned size, not the one they asked
        // for.
        while (written < bytes) {
            std::string turn = this->turn(set);
            std::fwrite(turn.data(), 1, turn.size(), f);
            written += turn.size();
        }
        std::fclose(f);
        ++set.sessions;
        return written;
    }

private:
    // Both ends are included: pick(1, 6) adds 0 to 5 to 1. `hi` must not be below `lo`.
    std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) { return lo + rng_() % (hi - lo + 1); }

    std::string id(std::size_t n) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string s(n, '0');
        for (auto& c : s) c = kHex[rng_() % 16];
        return s;
    }

    // About `n` bytes of the pool, cut at character boundaries.
    std::string_view text(std::size_t n) {
        // A UTF-8 continuation byte has the form 10xxxxxx. A cut inside a character moves the
        // start forward and the end back, so the piece can be a few bytes shorter than `n` but
        // stays valid UTF-8.
        auto continuation = [&](std::size_t i) { return i < pool_.size() && (pool_[i] & 0xC0) == 0x80; };
        n = std::min(n, pool_.size());
        std::size_t start = rng_() % (pool_.size() - n + 1), end = start + n;
        while (continuation(start)) ++start;
        while (end > start && continuation(end)) --end;
        return std::string_view(pool_).substr(start, end - start);
    }

    std::string timestamp() {
        // The clock runs on from one session to the next. At 90,061 s the result is day 02,
        // 01:01:01; the day wraps after 28, so a long run starts again at day 01.
        clock_ms_ += pick(200, 20'000);
        auto s = clock_ms_ / 1000;
        return fmt::format("2025-06-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + s / 86400 % 28, s / 3600 % 24, s / 60 % 60,
                           s % 60, clock_ms_ % 1000);
    }

    // The fields every entry starts with.
    std::string head() {
        // The object is left open after a comma: the caller adds its own members, the last one
        // also ending in a comma, and tail() closes it.
        return fmt::format(R"({{"parentUuid":"{}","isSidechain":false,"userType":"external","cwd":"{}","sessionId":"{}","version":"1.0.51","gitBranch":"main",)",
                           id(36), cwd_, session_id_);
    }

    std::string tail() { return fmt::format(R"("uuid":"{}","timestamp":"{}"}})", id(36), timestamp()) + "\n"; }

    std::string user_prompt() {
        std::string line = head() + R"("type":"user","message":{"role":"user","content":")";
        append_escaped(line, text(pick(40, 600)));
        return line + R"("},)" + tail();
    }

    // `content` is a finished JSON block and goes in unescaped. Only usage_lines is counted here;
    // turn() counts the line itself.
    std::string assistant(std::string_view content, GeneratedSet& set) {
        ++set.usage_lines;
        const char* model = rng_() % 3 ? "claude-sonnet-4-20250514" : "claude-opus-4-20250514";
        return head() + fmt::format(R"("message":{{"id":"msg_{}","type":"message","role":"assistant","model":"{}","content":[{}],"stop_reason":null,"stop_sequence":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{},"service_tier":"standard"}}}},"requestId":"req_{}","type":"assistant",)",
                                    id(24), model, content, pick(1, 20), pick(0, 8000), pick(10'000, 120'000),
                                    pick(1, 2000), id(24)) +
               tail();
    }

    std::string assistant_text(GeneratedSet& set) {
        std::string content = R"({"type":"text","text":")";
        append_escaped(content, text(pick(100, 1500)));
        return assistant(content + "\"}", set);
    }

    std::string assistant_tool_use(const std::string& tool_id, const std::string& file, GeneratedSet& set) {
        return assistant(fmt::format(R"({{"type":"tool_use","id":"{}","name":"Read","input":{{"file_path":"{}"}}}})",
                                     tool_id, file),
                         set);
    }

    // A screenshot from a browser tool: one line of a few MB that holds no usage.
    std::string screenshot(const std::string& tool_id) {
        // The upper bound equals the size of image_, and base64 characters need no escaping.
        return head() +
               fmt::format(R"("type":"user","message":{{"role":"user","content":[{{"tool_use_id":"{}","type":"tool_result","content":[{{"type":"image","source":{{"type":"base64","media_type":"image/png","data":"{}"}}}}]}}]}},)",
                           tool_id, std::string_view(image_).substr(0, pick(2 << 20, 4 << 20))) +
               tail();
    }

    // A tool result carries its output twice: once for the model, once in "toolUseResult".
    std::string tool_result(const std::string& tool_id, const std::string& file) {
        if (rng_() % 1500 == 0) return screenshot(tool_id);
        // One result in 50 is large. The size is that of the raw text; escaping makes the line
        // longer, and the line counts below assume 60 bytes a line.
        const std::size_t size = rng_() % 50 ? pick(1000, 6000) : pick(30'000, 120'000);
        std::string escaped;
        append_escaped(escaped, text(size));
        return head() +
               fmt::format(R"("type":"user","message":{{"role":"user","content":[{{"tool_use_id":"{}","type":"tool_result","content":"{}"}}]}},)",
                           tool_id, escaped) +
               fmt::format(R"("toolUseResult":{{"type":"text","file":{{"filePath":"{}","content":"{}","numLines":{},"startLine":1,"totalLines":{}}}}},)",
                           file, escaped, size / 60, size / 60) +
               tail();
    }

    // Each append to `out` goes with its own addition to set.lines, and the two must stay in step.
    // Two calls, one of them with a text before it, make 1 + 3 + 2 + 1 = 7 lines, 4 of them with
    // usage.
    std::string turn(GeneratedSet& set) {
        std::string out = user_prompt();
        set.lines += 1;
        for (auto calls = pick(1, 6); calls > 0; --calls) {
            std::string tool_id = "toolu_" + id(24);
            std::string file = fmt::format("{}/src/module_{}/mod.rs", cwd_, pick(1, 300));
            if (rng_() % 2) {
                out += assistant_text(set);
                set.lines += 1;
            }
            out += assistant_tool_use(tool_id, file, set);
            out += tool_result(tool_id, file);
            set.lines += 2;
        }
        out += assistant_text(set);
        set.lines += 1;
        // About one turn in 40 ends with a summary, which has neither head() nor tail() and so
        // carries no session id or timestamp.
        if (rng_() % 40 == 0) {
            out += fmt::format(R"({{"type":"summary","summary":"Session work on module {}","leafUuid":"{}"}})", pick(1, 300),
                               id(36)) + "\n";
            set.lines += 1;
        }
        return out;
    }

    std::mt19937_64 rng_;
    // Must not change after construction, since text() returns views into it.
    std::string pool_;
    std::string image_;
    std::string cwd_;
    std::string session_id_;
    std::uint64_t clock_ms_ = 0;
};

// One session whose first line is `bytes` long, written in pieces so that no memory holds it.
void write_long_line_session(const fs::path& file, std::uint64_t bytes, GeneratedSet& set) {
    const std::string head =
        R"({"type":"assistant","message":{"model":"claude-opus-4","usage":{"input_tokens":7,"output_tokens":7},"content":")";
    const std::string tail = "\"}}\n";
    const std::string next = R"({"model":"claude-sonnet-4","inputTokens":3,"outputTokens":4})" "\n";
    std::ofstream out(file, std::ios::binary);
    out << head;
    const std::string piece(1 << 20, 'x');
    // The filler is what `bytes` leaves after head and tail, not counting the newline. For 1000
    // bytes that is 1000 - 111 - 3 = 886. The min stops the unsigned subtraction from wrapping
    // when `bytes` is smaller than the frame; the filler is then empty.
    for (std::uint64_t left = bytes - std::min<std::uint64_t>(bytes, head.size() + tail.size() - 1); left > 0;) {
        const auto n = std::min<std::uint64_t>(left, piece.size());
        out.write(piece.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out << tail << next;
    // The max mirrors that case: a line is never shorter than its frame. The 1 is the long line's
    // newline.
    set.scanned_bytes += std::max<std::uint64_t>(bytes, head.size() + tail.size() - 1) + 1 + next.size();
    set.sessions += 1;
    set.lines += 2;
    set.usage_lines += 1;
}

}  // namespace

GeneratedSet generate_journals(const fs::path& home, std::uint64_t bytes, std::uint64_t seed, std::uint64_t long_line) {
    GeneratedSet set;
    set.cwd = "/home/dev/work/app";
    const fs::path projects = home / ".claude" / "projects";
    // Most sessions in the project's own folder, some in its parent's; a folder of another
    // project that the scan must not read.
    const fs::path own = projects / "-home-dev-work-app";
    // Folder names are the working directory with each slash turned into a dash.
    const fs::path parent = projects / "-home-dev-work";
    const fs::path other = projects / "-home-dev-other";
    for (const auto& d : {own, parent, other}) fs::create_directories(d);

    Writer writer(seed, set.cwd);
    // Names, sizes and folders have their own generator, so they don't depend on how many draws
    // the session text takes.
    std::mt19937_64 rng(seed);
    // The cap keeps a small set from being one file: 64 MiB gives sessions of at most about 8 MiB.
    // From 128 MiB up it has no effect, as the sizes drawn below end at 16 MiB.
    const std::uint64_t largest = std::max<std::uint64_t>(bytes / 8, 64 * 1024);
    while (set.scanned_bytes < bytes) {
        const std::uint64_t size = std::min<std::uint64_t>(largest, (1 + rng() % 16) << 20);
        const fs::path& dir = rng() % 5 ? own : parent;
        set.scanned_bytes += writer.session(dir / fmt::format("{:016x}.jsonl", rng()), size, set);
    }
    // Comes on top of `bytes`; zero leaves the file out.
    if (long_line) write_long_line_session(own / "long-line.jsonl", long_line, set);
    // Counted apart, so that the returned totals cover only the folders the scan reads.
    GeneratedSet ignored;
    writer.session(other / "elsewhere.jsonl", 1 << 20, ignored);
    return set;
}

}  // namespace usage_bench
