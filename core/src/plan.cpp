#include "kessa/core/plan.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "journal_files.hpp"
#include "journal_reader.hpp"
#include "kessa/core/cost_tracker.hpp"
#include "kessa/core/credentials.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

struct PlanNames {
    std::string_view name;
    std::string_view display_name;
    bool has_caps;
};

// Indexed by Plan::Value.
constexpr std::array<PlanNames, 6> kPlans{{
    {"Pro", "Pro", true},
    {"Max5", "Max (5x)", true},
    {"Max20", "Max (20x)", true},
    {"Team", "Team", true},
    {"Enterprise", "Enterprise", false},
    {"Api", "API", false},
}};

// The texts a configured plan may be written as, compared after lower-casing.
struct PlanSpelling {
    std::string_view text;
    Plan::Value plan;
};
constexpr std::array<PlanSpelling, 10> kSpellings{{
    {"pro", Plan::Pro},
    {"max5", Plan::Max5},
    {"max_5", Plan::Max5},
    {"max (5x)", Plan::Max5},
    {"max20", Plan::Max20},
    {"max_20", Plan::Max20},
    {"max (20x)", Plan::Max20},
    {"team", Plan::Team},
    {"enterprise", Plan::Enterprise},
    {"api", Plan::Api},
}};

// Detection looks at this many of the newest journals.
constexpr std::size_t kNewestJournals = 5;

// Lower-cases ASCII letters only. Full Unicode lower-casing gives the same answers here: the
// only other characters that lower-case to ASCII are the Kelvin sign (to "k", which no spelling
// holds) and the dotted capital I (to "i" and a combining dot, which no spelling can match).
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Every journal one level inside the projects folder, newest first; files whose time cannot be
// read come last, and equal times keep their listing order.
std::vector<fs::path> journals_newest_first(const fs::path& projects) {
    struct Candidate {
        fs::path path;
        std::optional<base::Timestamp> mtime;
    };
    std::vector<Candidate> all;
    std::error_code ec;
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec))
        for (auto& path : journal::list_journals(it->path())) {
            auto mtime = journal::modification_time(path);
            all.push_back({std::move(path), mtime});
        }
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
        if (a.mtime && b.mtime) return *a.mtime > *b.mtime;
        return a.mtime.has_value() && !b.mtime.has_value();
    });
    std::vector<fs::path> out;
    for (auto& c : all) out.push_back(std::move(c.path));
    return out;
}

}  // namespace

std::string_view Plan::name() const { return kPlans[value_].name; }
std::string_view Plan::display_name() const { return kPlans[value_].display_name; }
bool Plan::has_caps() const { return kPlans[value_].has_caps; }

Plan Plan::from_str_loose(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (const auto& s : kSpellings)
        if (lower == s.text) return s.plan;
    if (lower.starts_with("max")) {
        auto tier = read_rate_limit_tier();
        return tier && tier->find("20x") != std::string::npos ? Max20 : Max5;
    }
    return Pro;
}

Plan Plan::detect(std::optional<std::string_view> configured) {
    if (configured && !configured->empty()) return from_str_loose(*configured);
    const fs::path projects = default_claude_dir() / "projects";
    std::error_code ec;
    if (!fs::is_directory(projects, ec)) return Pro;

    auto journals = journals_newest_first(projects);
    if (journals.size() > kNewestJournals) journals.resize(kNewestJournals);
    journal::LineScanner scanner(journal::kAssistantNeedles);
    journal::LineReader reader;
    std::size_t opus = 0, sonnet = 0;
    for (const auto& path : journals) {
        auto file = journal::open_journal(path);
        if (!file) continue;  // still one of the five
        std::size_t file_opus = 0, file_sonnet = 0;
        bool read = scanner.scan_file(file->fd(), [&](std::string_view line) {
            auto model = reader.assistant_model(line);
            if (!model) return;
            if (model->find("opus") != std::string_view::npos)
                ++file_opus;
            else if (model->find("sonnet") != std::string_view::npos)
                ++file_sonnet;
        });
        if (!read) continue;  // a file that fails part-way counts as unreadable
        opus += file_opus;
        sonnet += file_sonnet;
    }
    return opus > 2 * sonnet ? Max5 : Pro;
}

}  // namespace kessa::core
