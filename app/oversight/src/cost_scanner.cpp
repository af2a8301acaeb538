#include "kessa/app/oversight/cost_scanner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/core/agent_journals.hpp"
#include "kessa/core/journal_scan.hpp"
#include "kessa/core/pricing.hpp"
#include "usage_line.hpp"

namespace kessa::app::oversight {
namespace fs = std::filesystem;

namespace {

using usage::Entry;

using Counts = std::array<std::uint64_t, 4>;

// What a journal's complete lines added to one window the last time, so that a grown journal
// adds only its new entries. A folder's cost is one running sum over all its entries in order,
// and floating-point addition is not associative: the journal's part is taken up again only when
// the sum entering the journal is bit for bit the one of last time. Every result thus stays the
// same double a full reading gives; the price is that the journals listed after a grown one add
// their entries again.
struct Running {
    bool valid = false;
    std::uint64_t costInBits = 0;  // the cost sum entering the journal
    double costOut = 0;            // that sum after entries[0, summed)
    Counts counts{};               // the counts of entries[0, summed) in the window
    std::size_t summed = 0;
    // What decided the session window: its start, and the file time that dates entries without
    // a time of their own (only when there were such entries).
    std::optional<std::int64_t> since;
    std::int64_t mtime = 0;
    bool sawUndated = false;
};

// What the cache knows of one journal.
struct CachedFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;      // nanoseconds since 1970
    std::int64_t linesEnd = 0;   // just past the last line feed read
    std::vector<Entry> entries;  // of the lines before linesEnd, in file order
    std::vector<Entry> tail;     // of the bytes after linesEnd, as they were at `size`
    Running alltime, session;
};

// The line scanner and reader of one refresh, set up once for all its journals.
struct Readers {
    core::journal::LineScanner scanner{core::journal::kUsageNeedles};
    usage::LineReader reader;
};

// Path -> journal. Ordered, so that one folder's journals are one range of keys.
std::map<std::string, CachedFile, std::less<>> fileCache;
std::mutex cacheLock;

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Reads [from, to) of the open file into `state` (from 0 or from its linesEnd): the complete lines
// append to its entries, the bytes after them become its tail. False on a read error.
bool readJournal(int fd, std::int64_t from, std::int64_t to, CachedFile& state, Readers& readers) {
    auto& [scanner, reader] = readers;
    auto keep = [&](std::vector<Entry>& into) {
        return [&](std::string_view line) {
            if (auto e = reader.read(line)) into.push_back(*e);
        };
    };
    auto linesEnd = scanner.scan_range(fd, from, to, keep(state.entries));
    if (!linesEnd) return false;
    state.linesEnd = *linesEnd;
    state.tail.clear();
    const auto tailSize = static_cast<std::size_t>(to - state.linesEnd);
    if (tailSize == 0 || tailSize > core::kMaxJournalLineBytes) return true;
    std::vector<char> tail(tailSize + core::journal::kPadding);
    std::size_t got = 0;
    while (got < tailSize) {
        const ssize_t n = ::pread(fd, tail.data() + got, tailSize - got, state.linesEnd + static_cast<std::int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    scanner.scan_content({tail.data(), got}, keep(state.tail));
    return true;
}

// Whether the byte before `offset` is a line feed, so that a grown file still continues what
// was read of it.
bool lineEndsBefore(int fd, std::int64_t offset) {
    if (offset == 0) return true;
    char c = 0;
    return ::pread(fd, &c, 1, offset - 1) == 1 && c == '\n';
}

// The journal brought up to date: unchanged, read on from where it ended, or read from the start
// when it shrank, was replaced or was rewritten. None when it cannot be read.
std::optional<CachedFile> refreshed(const std::string& path, std::optional<CachedFile> cached,
                                    std::optional<Readers>& readers) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const bool sameFile = cached && cached->device == st.st_dev && cached->inode == st.st_ino;
    if (sameFile && cached->size == st.st_size && cached->mtime == nanoseconds(st.st_mtim)) return cached;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

    CachedFile state;
    const bool grown = cached && cached->device == st.st_dev && cached->inode == st.st_ino &&
                       st.st_size > cached->size && lineEndsBefore(fd, cached->linesEnd);
    if (grown) state = std::move(*cached);
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = st.st_size;
    state.mtime = nanoseconds(st.st_mtim);
    if (!readers) readers.emplace();
    if (!readJournal(fd, state.linesEnd, state.size, state, *readers)) return std::nullopt;
    if (!grown) state.entries.shrink_to_fit();
    return state;
}

std::optional<CachedFile> takeCached(const std::string& path) {
    std::lock_guard lock(cacheLock);
    auto node = fileCache.extract(path);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

void store(const std::string& path, CachedFile state) {
    std::lock_guard lock(cacheLock);
    fileCache.insert_or_assign(path, std::move(state));
}

// Forgets the journals of `folder` that are no longer listed in it.
void prune(const std::string& folder, const std::set<std::string, std::less<>>& listed) {
    const std::string prefix = folder + "/";
    std::lock_guard lock(cacheLock);
    for (auto it = fileCache.lower_bound(prefix); it != fileCache.end() && it->first.starts_with(prefix);) {
        if (listed.count(it->first))
            ++it;
        else
            it = fileCache.erase(it);
    }
}

void addCounts(Counts& into, const Counts& more) {
    for (std::size_t i = 0; i < 4; ++i) into[i] = saturatingAdd(into[i], more[i]);
}

// One window's figures over a folder: counts, and the cost summed entry by entry in file order.
struct Window {
    Counts counts{};
    double cost = 0;
};

double costOf(const Entry& e) {
    return core::cost_usd(core::kPriceTable[e.priceRow], e.counts[0], e.counts[1], e.counts[2], e.counts[3]);
}

// Adds a journal's entries to the two windows: its complete lines through what they added last
// time where that is exact, then its tail.
struct Adder {
    Window alltime, session;
    std::optional<std::int64_t> since;

    void add(CachedFile& file) {
        auto inSession = [&](const Entry& e) {
            const std::int64_t time = e.time != usage::kNoTime ? e.time : file.mtime;
            return !since || time >= *since;
        };
        Running& s = file.session;
        const bool sessionReusable = s.since == since && (!s.sawUndated || s.mtime == file.mtime);
        addComplete(file.alltime, true, alltime, file.entries, [](const Entry&) { return true; });
        addComplete(s, sessionReusable, session, file.entries, inSession);
        s.since = since;
        s.mtime = file.mtime;
        for (const Entry& e : file.tail) {
            const double cost = costOf(e);
            addEntry(alltime.counts, alltime.cost, e, cost);
            if (inSession(e)) addEntry(session.counts, session.cost, e, cost);
        }
    }

    template <class InWindow>
    static void addComplete(Running& run, bool reusable, Window& total, const std::vector<Entry>& entries,
                            InWindow inWindow) {
        const auto inBits = std::bit_cast<std::uint64_t>(total.cost);
        if (!run.valid || !reusable || run.costInBits != inBits || run.summed > entries.size()) {
            run = Running{};
            run.valid = true;
            run.costInBits = inBits;
            run.costOut = total.cost;
        }
        for (std::size_t i = run.summed; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            run.sawUndated = run.sawUndated || e.time == usage::kNoTime;
            if (inWindow(e)) addEntry(run.counts, run.costOut, e, costOf(e));
        }
        run.summed = entries.size();
        total.cost = run.costOut;
        addCounts(total.counts, run.counts);
    }

    static void addEntry(Counts& counts, double& cost, const Entry& e, double entryCost) {
        addCounts(counts, e.counts);
        cost += entryCost;
    }

    void into(ProjectCostDTO& t) const {
        t.alltimeInputTokens = alltime.counts[0];
        t.alltimeOutputTokens = alltime.counts[1];
        t.alltimeCacheReadTokens = alltime.counts[2];
        t.alltimeCacheWriteTokens = alltime.counts[3];
        t.alltimeCostUsd = alltime.cost;
        t.sessionInputTokens = session.counts[0];
        t.sessionOutputTokens = session.counts[1];
        t.sessionCacheReadTokens = session.counts[2];
        t.sessionCacheWriteTokens = session.counts[3];
        t.sessionCostUsd = session.cost;
    }
};

}  // namespace

void addProjectCost(ProjectCostDTO& into, const ProjectCostDTO& o) {
    into.sessionCostUsd += o.sessionCostUsd;
    into.sessionInputTokens = saturatingAdd(into.sessionInputTokens, o.sessionInputTokens);
    into.sessionOutputTokens = saturatingAdd(into.sessionOutputTokens, o.sessionOutputTokens);
    into.sessionCacheReadTokens = saturatingAdd(into.sessionCacheReadTokens, o.sessionCacheReadTokens);
    into.sessionCacheWriteTokens = saturatingAdd(into.sessionCacheWriteTokens, o.sessionCacheWriteTokens);
    into.alltimeCostUsd += o.alltimeCostUsd;
    into.alltimeInputTokens = saturatingAdd(into.alltimeInputTokens, o.alltimeInputTokens);
    into.alltimeOutputTokens = saturatingAdd(into.alltimeOutputTokens, o.alltimeOutputTokens);
    into.alltimeCacheReadTokens = saturatingAdd(into.alltimeCacheReadTokens, o.alltimeCacheReadTokens);
    into.alltimeCacheWriteTokens = saturatingAdd(into.alltimeCacheWriteTokens, o.alltimeCacheWriteTokens);
    into.sessionCount = saturatingAdd(into.sessionCount, o.sessionCount);
}

std::vector<fs::path> CostScanner::projectDirs(std::string_view cwd) {
    std::vector<fs::path> dirs;
    for (const auto& name : core::project_folder_names(cwd)) {
        fs::path dir = core::default_claude_dir() / "projects" / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dir, ec))) dirs.push_back(std::move(dir));
    }
    return dirs;
}

ProjectCostDTO CostScanner::projectCost(std::string_view cwd, std::optional<base::Timestamp> since) {
    ProjectCostDTO totals = zeroProjectCost();
    Adder adder;
    if (since) adder.since = since->time_since_epoch().count();
    std::optional<Readers> readers;  // made on the first journal that needs reading
    for (const auto& dir : projectDirs(cwd)) {
        const std::string folder = dir.string();
        std::vector<std::string> paths;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".jsonl")) paths.push_back(folder + "/" + name);
        }
        if (ec) continue;  // a folder that cannot be listed adds nothing
        totals.sessionCount = saturatingAdd(totals.sessionCount, paths.size());
        prune(folder, {paths.begin(), paths.end()});

        for (const auto& path : paths) {
            // The journal leaves the cache while it is read, so no lock is held meanwhile; a scan
            // running at the same time reads it afresh, and the later store wins.
            auto state = refreshed(path, takeCached(path), readers);
            if (!state) continue;
            adder.add(*state);
            store(path, std::move(*state));
        }
    }
    adder.into(totals);
    return totals;
}

CostScanner::CacheStats CostScanner::cacheStats() {
    std::lock_guard lock(cacheLock);
    CacheStats stats;
    for (const auto& [path, file] : fileCache) {
        ++stats.files;
        stats.entries += file.entries.size() + file.tail.size();
        stats.bytes += (file.entries.capacity() + file.tail.capacity()) * sizeof(Entry);
    }
    return stats;
}

}  // namespace kessa::app::oversight
