/*
 * Tests scanning a journal file that grows between scans. Journal appends text to a temporary
 * file, and its range method scans from an offset to the present end, collecting the lines handed
 * out and the offset to continue from. Feeding that offset into the next scan must neither lose
 * nor repeat a line.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kessa/base/fd.hpp"
#include "kessa/core/journal_scan.hpp"
#include "temp_home.hpp"

using kessa::core::journal::LineScanner;
using kessa::core::journal::needle;

namespace {

// A line is handed out when it holds this text, quotes included, so the "tool" line below is
// passed over.
constexpr kessa::core::journal::Needle kUser[] = {needle("\"user\"", {1, 2, 4})};

struct Journal {
    // Must stay above path, whose initializer uses it; members are initialised in the order they
    // are declared.
    testing_support::TempDir dir;
    std::string path = (dir.path() / "t.jsonl").string();

    void append(const std::string& text) {
        kessa::base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        // A failed assertion leaves just this function, and the calling test runs on.
        ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::int64_t size() const { return static_cast<std::int64_t>(std::filesystem::file_size(path)); }
    // Scans [begin, size) and returns the lines handed out; `next` gets the offset to go on from.
    std::vector<std::string> range(LineScanner& scanner, std::int64_t begin, std::int64_t& next) {
        kessa::base::Fd fd(::open(path.c_str(), O_RDONLY));
        std::vector<std::string> lines;
        // Each view is copied into a string, so the results don't depend on the scanner's buffer.
        auto end = scanner.scan_range(fd.get(), begin, size(), [&](std::string_view l) { lines.emplace_back(l); });
        // -1 can't be a real offset, so a failed scan shows up in the checks on next.
        next = end.value_or(-1);
        return lines;
    }
};

}  // namespace

TEST(JournalScanRange, HandsOutOnlyFinishedLinesAndGoesOnWhereItStopped) {
    Journal j;
    LineScanner scanner(kUser);
    // The two finished lines take 22 and 16 bytes with their line feeds, hence 38 below. The cut
    // falls inside the needle itself.
    j.append("{\"type\":\"user\",\"n\":1}\n{\"type\":\"tool\"}\n{\"type\":\"us");
    std::int64_t next = 0;
    EXPECT_EQ(j.range(scanner, 0, next), std::vector<std::string>{"{\"type\":\"user\",\"n\":1}"});
    EXPECT_EQ(next, 38);  // past the second line feed; the unfinished line waits

    j.append("er\",\"n\":2}\n");
    std::int64_t after = 0;
    EXPECT_EQ(j.range(scanner, next, after), std::vector<std::string>{"{\"type\":\"user\",\"n\":2}"});
    EXPECT_EQ(after, j.size());

    std::int64_t same = 0;
    EXPECT_TRUE(j.range(scanner, after, same).empty());
    EXPECT_EQ(same, after);
}

TEST(JournalScanRange, LongLinesAcrossChunksAndTheLineCap) {
    const std::string big = "{\"type\":\"user\",\"pad\":\"" + std::string(3 << 20, 'x') + "\"}";
    const std::string small = "{\"type\":\"user\",\"n\":3}";
    struct Case {
        std::size_t max_line;
        std::vector<std::string> expected;
    } cases[] = {{std::numeric_limits<std::size_t>::max(), {big, small}}, {1 << 20, {small}}};
    for (const auto& c : cases) {
        Journal j;
        LineScanner scanner(kUser, c.max_line);
        // A long line cut by the end of the range is not handed out until its line feed is there.
        j.append(big);
        std::int64_t next = 0;
        EXPECT_TRUE(j.range(scanner, 0, next).empty());
        // This holds for the capped scanner too: an overlong line isn't passed before its line
        // feed arrives.
        EXPECT_EQ(next, 0);
        j.append("\n" + small + "\n");
        EXPECT_EQ(j.range(scanner, 0, next), c.expected) << c.max_line;
        EXPECT_EQ(next, j.size());
    }
}
