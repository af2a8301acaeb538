#include "kessa/core/store.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "kessa/base/file.hpp"
#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::core {
namespace fs = std::filesystem;
using base::Err;

namespace {

constexpr std::string_view kSessionModule = "kessa_persist::store";
constexpr std::string_view kHistoryModule = "kessa_persist::history_store";

// None when the file cannot even be looked at (above all: it does not exist).
template <class T>
base::Result<std::optional<T>, StoreError> read_record(const fs::path& path, std::size_t max_bytes) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::optional<T>();
    auto text = base::read_regular_file(path, max_bytes);
    if (!text) return Err(StoreError::io(text.error()));
    if (!base::is_valid_utf8(*text)) return Err(StoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    try {
        return std::optional<T>(base::json::from_text<T>(*text));
    } catch (const base::json::Error& e) {
        return Err(StoreError::json(e.what()));
    }
}

// Whether a load failed on the file's bytes, rather than on reaching them: then there are bytes
// of the user's that a save would destroy.
bool is_damage(const StoreError& error) {
    return error.kind() == StoreError::Kind::Json || error.io_error() == std::errc::illegal_byte_sequence ||
           error.io_error() == base::FileError::TooLarge;
}

// Folder, then the damaged file set aside, then text, then the atomic replacement.
template <class T>
base::Result<void, StoreError> write_record(const fs::path& dir, const fs::path& target, std::size_t max_bytes,
                                            const base::json::OrderedJson& record, std::string_view module) {
    std::error_code ec;
    // The folder holds terminal scrollback: owner only when we make it.
    if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Err(StoreError::io(ec));
    if (auto current = read_record<T>(target, max_bytes); !current && is_damage(current.error())) {
        auto kept = base::set_aside_damaged(target);
        // Never replace what could not be kept.
        if (!kept) return Err(StoreError::io(kept.error()));
        // The reader's message may quote the file's own text: escaped, it cannot forge log lines.
        base::log::get(module)->warn("{} could not be read: {}; its bytes are kept in {}", target.string(),
                                     base::escaped_quote(current.error().message()), kept->string());
    }
    auto written = base::write_file_atomic(target, base::json::pretty(record));
    if (!written) return Err(StoreError::io(written.error()));
    return base::Ok{};
}

}  // namespace

std::string StoreError::message() const {
    if (kind_ == Kind::Io) return fmt::format("IO error: {}", io_.message());
    return fmt::format("JSON error: {}", json_);
}

base::Result<std::optional<AppSnapshot>, StoreError> SessionStore::load() const {
    auto path = file_path();
    auto loaded = read_record<AppSnapshot>(path, kMaxFileBytes);
    if (loaded && *loaded) base::log::get(kSessionModule)->debug("Session loaded from {}", path.string());
    return loaded;
}

base::Result<void, StoreError> SessionStore::save(const AppSnapshot& snapshot) const {
    auto path = file_path();
    auto saved = write_record<AppSnapshot>(dir_, path, kMaxFileBytes, to_json(snapshot), kSessionModule);
    if (saved) base::log::get(kSessionModule)->debug("Session saved to {}", path.string());
    return saved;
}

base::Result<WorkspaceHistory, StoreError> HistoryStore::load() const {
    auto path = file_path();
    auto loaded = read_record<WorkspaceHistory>(path, kMaxFileBytes);
    if (!loaded) return Err(loaded.error());
    if (!*loaded) return WorkspaceHistory{};
    base::log::get(kHistoryModule)->debug("History loaded from {}", path.string());
    return std::move(**loaded);
}

base::Result<void, StoreError> HistoryStore::save(const WorkspaceHistory& history) const {
    auto path = file_path();
    auto saved = write_record<WorkspaceHistory>(dir_, path, kMaxFileBytes, to_json(history), kHistoryModule);
    if (saved) base::log::get(kHistoryModule)->debug("History saved to {}", path.string());
    return saved;
}

}  // namespace kessa::core
