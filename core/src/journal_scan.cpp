#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <unistd.h>

#include "kessa/core/journal_scan.hpp"

namespace kessa::core::journal {
namespace {

// Big enough that the read calls cost nothing next to the search, small enough to stay in cache.
constexpr std::size_t kChunk = 1 << 20;

// "\u00" then 4..7: an escape of a character from U+0040 to U+007F, the ASCII letters among them.
// Its anchors are "\u" and the digit 4..7 (0x34..0x37), which escapes of control characters
// ("\u001b") never have.
constexpr Needle kLetterEscape{"\\u00", {{{0, 0xFF, '\\'}, {1, 0xFF, 'u'}, {4, 0xFC, '4'}}}};
constexpr std::size_t kLetterEscapeLength = 5;

// The search compares many positions at once in the machine's vector unit: 32 bytes with AVX2
// where the processor has it, else 16 (every x86-64 and ARM64 processor has that much).
constexpr std::size_t kBlock = 32;  // the most one step covers
constexpr std::size_t kAnchors = std::tuple_size_v<decltype(Needle::anchors)>;
constexpr std::size_t kMaxNeedles = 4;  // the letter escape included
using Block16 = signed char __attribute__((vector_size(16)));
using Block32 = signed char __attribute__((vector_size(32)));

// The first block start from `p` on where all anchors of some needle stand at one of the
// block's positions, or the first position with fewer than `reach` bytes left before `end`.
template <class Block>
[[gnu::always_inline]] inline const char* skip_blocks_with(const Needle* needles, std::size_t count, const char* p,
                                                           const char* end, std::size_t reach) {
    // The anchor bytes spread over whole blocks once, not in every step.
    constexpr std::size_t kMaxAnchors = kMaxNeedles * kAnchors;
    Block value[kMaxAnchors], mask[kMaxAnchors];
    std::size_t offset[kMaxAnchors];
    const std::size_t anchors = count * kAnchors;
    for (std::size_t k = 0; k < anchors; ++k) {
        const auto& a = needles[k / kAnchors].anchors[k % kAnchors];
        value[k] = Block{} + static_cast<signed char>(a.value);
        mask[k] = Block{} + static_cast<signed char>(a.mask);
        offset[k] = a.offset;
    }
    for (; static_cast<std::size_t>(end - p) >= reach; p += sizeof(Block)) {
        Block hits{};
        for (std::size_t k = 0; k < anchors; k += kAnchors) {
            Block all = ~Block{};
            for (std::size_t j = k; j < k + kAnchors; ++j) {
                Block bytes;
                std::memcpy(&bytes, p + offset[j], sizeof bytes);
                all &= (bytes & mask[j]) == value[j];
            }
            hits |= all;
        }
        std::uint64_t words[sizeof(Block) / 8];
        std::memcpy(words, &hits, sizeof words);
        std::uint64_t any = 0;
        for (auto w : words) any |= w;
        if (any) return p;
    }
    return p;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) const char* skip_blocks_avx2(const Needle* needles, std::size_t count, const char* p,
                                                               const char* end, std::size_t reach) {
    return skip_blocks_with<Block32>(needles, count, p, end, reach);
}
#endif

const char* skip_blocks(const Needle* needles, std::size_t count, const char* p, const char* end, std::size_t reach) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return skip_blocks_avx2(needles, count, p, end, reach);
#endif
    return skip_blocks_with<Block16>(needles, count, p, end, reach);
}

}  // namespace

LineScanner::LineScanner(std::span<const Needle> needles, std::size_t max_line)
    : needles_(needles.begin(), needles.end()), max_line_(max_line) {
    needles_.push_back(kLetterEscape);
    if (needles_.size() > kMaxNeedles) throw std::logic_error("LineScanner: too many needles");
    std::size_t longest = kLetterEscapeLength, farthest = 0;
    for (const auto& n : needles_) {
        longest = std::max(longest, n.text.size());
        for (const auto& a : n.anchors) farthest = std::max(farthest, a.offset);
    }
    overlap_ = longest - 1;
    reach_ = farthest + kBlock;
}

bool LineScanner::matches_at(const char* p, const char* end) const {
    const auto left = static_cast<std::size_t>(end - p);
    for (std::size_t i = 0; i + 1 < needles_.size(); ++i) {
        const auto& t = needles_[i].text;
        if (*p == t[0] && left >= t.size() && std::memcmp(p, t.data(), t.size()) == 0) return true;
    }
    return left >= kLetterEscapeLength && std::memcmp(p, kLetterEscape.text.data(), 4) == 0 && p[4] >= '4' &&
           p[4] <= '7';
}

// Skips blocks in which no needle has all its anchor bytes, and checks the full needles only
// in the blocks where they do; the tail is checked byte by byte.
const char* LineScanner::find(const char* from, const char* end) const {
    const char* p = from;
    for (;;) {
        p = skip_blocks(needles_.data(), needles_.size(), p, end, reach_);
        if (static_cast<std::size_t>(end - p) < reach_) break;
        // Checks a whole 32 bytes whatever the step was: positions past a 16-byte block are
        // merely checked early.
        for (std::size_t j = 0; j < kBlock; ++j)
            if (matches_at(p + j, end)) return p + j;
        p += kBlock;
    }
    for (; p < end; ++p)
        if (matches_at(p, end)) return p;
    return end;
}

// [begin, end) is a run of whole lines; only the lines around matches are looked at.
void LineScanner::scan_region(const char* begin, const char* end, const char* readable_end, const OnLine& on_line) {
    const char* pos = begin;
    while (pos < end) {
        const char* hit = find(pos, end);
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
    if (size > max_line_) return;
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
    return scan(fd, 0, std::numeric_limits<std::int64_t>::max(), true, on_line).has_value();
}

std::optional<std::int64_t> LineScanner::scan_range(int fd, std::int64_t begin, std::int64_t end,
                                                    const OnLine& on_line) {
    return scan(fd, begin, std::max(begin, end), false, on_line);
}

// `tail`: whether the bytes after the last line feed count as a line at the end.
std::optional<std::int64_t> LineScanner::scan(int fd, std::int64_t begin, std::int64_t end, bool tail,
                                              const OnLine& on_line) {
    buffer_.resize(kChunk + kPadding);
    char* const buf = buffer_.data();
    const char* const readable_end = buf + buffer_.size();
    std::size_t filled = 0;
    std::int64_t buf_offset = begin;  // file offset of buf[0]
    std::int64_t read_offset = begin;  // file offset of the next read
    std::int64_t lines_end = begin;    // just past the last line feed seen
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
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(kChunk - filled), end - read_offset));
        ssize_t n = want ? ::pread(fd, buf + filled, want, static_cast<off_t>(read_offset)) : 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        const bool eof = n == 0;
        filled += static_cast<std::size_t>(n);
        read_offset += n;
        const char* b = buf;
        const char* const e = buf + filled;

        if (long_line) {
            auto* nl = static_cast<const char*>(std::memchr(b, '\n', filled));
            const char* stop = nl ? nl : e;
            const std::int64_t long_end = buf_offset + (stop - buf);
            // Past the cap the line is skipped whatever it holds, so there is nothing more to look for.
            const bool within_cap = static_cast<std::uint64_t>(long_end - long_start) <= max_line_;
            if (!long_hit && within_cap) long_hit = find(b, stop) != stop;
            if (!nl && !eof) {
                keep_tail();
                continue;
            }
            if ((nl || tail) && long_hit && within_cap && !reread(fd, long_start, long_end, on_line))
                return std::nullopt;
            long_line = false;
            if (!nl) return lines_end;
            lines_end = buf_offset + (nl - buf) + 1;
            b = nl + 1;
        }

        if (eof) {
            if (tail) scan_region(b, e, readable_end, on_line);
            return lines_end;
        }
        auto* last_nl = static_cast<const char*>(::memrchr(b, '\n', static_cast<std::size_t>(e - b)));
        if (last_nl) {
            scan_region(b, last_nl, readable_end, on_line);
            lines_end = buf_offset + (last_nl - buf) + 1;
            b = last_nl + 1;
        } else if (b == buf && filled == kChunk) {
            // One line fills the whole chunk: pass over it and remember where it began.
            long_line = true;
            long_hit = find(b, e) != e;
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
