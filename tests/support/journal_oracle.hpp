#pragma once
// The cost summary of a project found the plain way: every journal read whole, every line parsed
// in full by the strict reader, the records added up one by one in listing order. The fast scan
// must give exactly this.
#include <filesystem>
#include <string_view>

#include "kessa/base/file.hpp"
#include "kessa/core/cost_tracker.hpp"
#include "kessa/core/pricing.hpp"

namespace testing_support {

inline kessa::core::ProjectCostSummary plain_project_summary(std::string_view cwd) {
    namespace fs = std::filesystem;
    kessa::core::ProjectCostSummary s;
    for (const auto& dir : kessa::core::project_dirs_for_cwd(cwd)) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind_error;
            if (it->path().extension() != ".jsonl" || !fs::is_regular_file(it->path(), kind_error)) continue;
            auto text = kessa::base::read_file(it->path());
            if (!text) continue;
            kessa::core::SessionCostEntry e;
            e.session_id = it->path().stem().string();
            auto records = kessa::core::parse_jsonl_content_plain(*text);
            for (const auto& r : records) {
                double cost = kessa::core::cost_usd(r.model, r.input_tokens, r.output_tokens, r.cache_read_tokens,
                                                    r.cache_write_tokens);
                e.input_tokens += r.input_tokens;
                e.output_tokens += r.output_tokens;
                e.cache_read_tokens += r.cache_read_tokens;
                e.cache_write_tokens += r.cache_write_tokens;
                e.cost_usd += cost;
                if (r.timestamp && (!e.first_timestamp || *r.timestamp < *e.first_timestamp))
                    e.first_timestamp = r.timestamp;
                if (r.timestamp && (!e.last_timestamp || *r.timestamp > *e.last_timestamp))
                    e.last_timestamp = r.timestamp;
                s.alltime_input_tokens += r.input_tokens;
                s.alltime_output_tokens += r.output_tokens;
                s.alltime_cache_read_tokens += r.cache_read_tokens;
                s.alltime_cache_write_tokens += r.cache_write_tokens;
                s.alltime_cost_usd += cost;
            }
            if (!records.empty()) s.sessions.push_back(e);
        }
    }
    s.session_input_tokens = s.alltime_input_tokens;
    s.session_output_tokens = s.alltime_output_tokens;
    s.session_cache_read_tokens = s.alltime_cache_read_tokens;
    s.session_cache_write_tokens = s.alltime_cache_write_tokens;
    s.session_cost_usd = s.alltime_cost_usd;
    return s;
}

}  // namespace testing_support
