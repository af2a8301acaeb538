#pragma once
// Reading the history of finished queue tasks, "kessa/queue_history.json": the writer's own
// reader, shared with the panel of processed tasks.
#include <filesystem>
#include <optional>

#include "kessa/base/json.hpp"

namespace kessa::app::controller {

// The records of the file, oldest first: an empty array when the file does not exist, none when
// it is there but unusable (unreadable, over kMaxAppFileBytes, not JSON, nested absurdly deep, or
// not an array of objects).
std::optional<base::json::OrderedJson> readHistory(const std::filesystem::path& path);

}  // namespace kessa::app::controller
