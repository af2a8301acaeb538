#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "journal_reader.hpp"

namespace kessa::core::journal {
namespace {

// Big enough that the read calls cost nothing next to the search, small enough to stay in cache.
constexpr std::size_t kChunk = 1 << 20;

// "\u00" then 4..7: an escape of a character from U+0040 to U+007F, the ASCII letters among them.
constexpr std::string_view kEscape = "\\u00";
constexpr std::size_t kEscapeLength = 5;

}  // namespace

LineScanner::LineScanner(std::span<const std::string_view> needles)
    : needles_(needles.begin(), needles.end()), next_hit_(needles.size() + 1) {
    std::size_t longest = kEscapeLength;
    for (auto n : needles_) longest = std::max(longest, n.size());
    overlap_ = longest - 1;
}

// The first match of needle `i` in [from, end), or `end`. The index past the needles stands for
// the letter escape.
const char* LineScanner::find(std::size_t i, const char* from, const char* end) const {
    if (i < needles_.size()) {
        const auto& n = needles_[i];
        auto* p = static_cast<const char*>(::memmem(from, static_cast<std::size_t>(end - from), n.data(), n.size()));
        return p ? p : end;
    }
    while (from < end) {
        auto* p = static_cast<const char*>(
            ::memmem(from, static_cast<std::size_t>(end - from), kEscape.data(), kEscape.size()));
        if (!p) break;
        if (p + 4 < end && p[4] >= '4' && p[4] <= '7') return p;
        from = p + 1;
    }
    return end;
}

bool LineScanner::may_match(const char* begin, const char* end) const {
    for (std::size_t i = 0; i < next_hit_.size(); ++i)
        if (find(i, begin, end) != end) return true;
    return false;
}

// [begin, end) is a run of whole lines. Only the lines around matches are looked at; each
// needle's next match is remembered, so the region is searched once per needle.
void LineScanner::scan_region(const char* begin, const char* end, const char* readable_end, const OnLine& on_line) {
    std::fill(next_hit_.begin(), next_hit_.end(), nullptr);
    const char* pos = begin;
    while (pos < end) {
        const char* hit = end;
        for (std::size_t i = 0; i < next_hit_.size(); ++i) {
            if (!next_hit_[i] || next_hit_[i] < pos) next_hit_[i] = find(i, pos, end);
            hit = std::min(hit, next_hit_[i]);
        }
        if (hit == end) return;
        auto* start = static_cast<const char*>(::memrchr(pos, '\n', static_cast<std::size_t>(hit - pos)));
        start = start ? start + 1 : pos;
        auto* stop = static_cast<const char*>(std::memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
        if (!stop) stop = end;
        emit(start, stop, readable_end, on_line);
        pos = stop + 1;
    }
}

void LineScanner::emit(const char* begin, const char* end, const char* readable_end, const OnLine& on_line) {
    const auto size = static_cast<std::size_t>(end - begin);
    if (static_cast<std::size_t>(readable_end - end) >= kPadding) {
        on_line({begin, size});
        return;
    }
    spare_.resize(size + kPadding);
    std::memcpy(spare_.data(), begin, size);
    on_line({spare_.data(), size});
}

void LineScanner::scan_content(std::string_view content, const OnLine& on_line) {
    const char* end = content.data() + content.size();
    scan_region(content.data(), end, end, on_line);
}

bool LineScanner::scan_file(int fd, const OnLine& on_line) {
    buffer_.resize(kChunk + kPadding);
    char* const buf = buffer_.data();
    const char* const readable_end = buf + buffer_.size();
    std::size_t filled = 0;
    std::int64_t buf_offset = 0;  // file offset of buf[0]
    // Inside a line longer than a chunk: where it started and whether a needle was seen in it.
    bool long_line = false, long_hit = false;
    std::int64_t long_start = 0;

    // Keeps only the last `overlap_` bytes, where a needle may continue into the next chunk.
    auto keep_tail = [&] {
        std::memmove(buf, buf + filled - overlap_, overlap_);
        buf_offset += static_cast<std::int64_t>(filled - overlap_);
        filled = overlap_;
    };

    for (;;) {
        ssize_t n = ::read(fd, buf + filled, kChunk - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const bool eof = n == 0;
        filled += static_cast<std::size_t>(n);
        const char* b = buf;
        const char* const e = buf + filled;

        if (long_line) {
            auto* nl = static_cast<const char*>(std::memchr(b, '\n', filled));
            const char* stop = nl ? nl : e;
            if (!long_hit) long_hit = may_match(b, stop);
            if (!nl && !eof) {
                keep_tail();
                continue;
            }
            if (long_hit && !reread(fd, long_start, buf_offset + (stop - buf), on_line)) return false;
            long_line = false;
            if (!nl) return true;
            b = nl + 1;
        }

        if (eof) {
            scan_region(b, e, readable_end, on_line);
            return true;
        }
        auto* last_nl = static_cast<const char*>(::memrchr(b, '\n', static_cast<std::size_t>(e - b)));
        if (last_nl) {
            scan_region(b, last_nl, readable_end, on_line);
            b = last_nl + 1;
        } else if (b == buf && filled == kChunk) {
            // One line fills the whole chunk: pass over it and remember where it began.
            long_line = true;
            long_hit = may_match(b, e);
            long_start = buf_offset;
            keep_tail();
            continue;
        }
        const auto partial = static_cast<std::size_t>(e - b);
        std::memmove(buf, b, partial);
        buf_offset += b - buf;
        filled = partial;
    }
}

// Reads the bytes [start, end) of the file, one line, and hands them out.
bool LineScanner::reread(int fd, std::int64_t start, std::int64_t end, const OnLine& on_line) {
    const auto size = static_cast<std::size_t>(end - start);
    spare_.resize(size + kPadding);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, spare_.data() + got, size - got, static_cast<off_t>(start + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // the file shrank under us: what is left of the line is read as it is
        got += static_cast<std::size_t>(n);
    }
    on_line({spare_.data(), got});
    return true;
}

}  // namespace kessa::core::journal
