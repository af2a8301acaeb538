#pragma once
// The session and history stores: "session.json" and "history.json" in one folder, each written
// whole to a flushed owner-only temporary file that is renamed over the target, so a crash leaves
// either the old or the new file. A file that no longer reads (bad JSON, not UTF-8, too large) is
// copied aside as "{name}.damaged-{UTC time}" before a save replaces it. Reading accepts only a
// regular file of bounded size: a FIFO or a device is "IO error: not a regular file".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "kessa/base/result.hpp"
#include "kessa/core/snapshot.hpp"

namespace kessa::core {

class StoreError {
public:
    enum class Kind { Io, Json };

    static StoreError io(std::error_code error) { return StoreError(Kind::Io, error, {}); }
    static StoreError json(std::string message) { return StoreError(Kind::Json, {}, std::move(message)); }

    Kind kind() const { return kind_; }
    std::error_code io_error() const { return io_; }
    // "IO error: {system's description}" or "JSON error: {reader's message}".
    std::string message() const;

private:
    StoreError(Kind kind, std::error_code io, std::string json) : kind_(kind), io_(io), json_(std::move(json)) {}

    Kind kind_;
    std::error_code io_;
    std::string json_;
};

class SessionStore {
public:
    // Larger files are "IO error: too large".
    static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

    explicit SessionStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path file_path() const { return dir_ / "session.json"; }

    // None when there is no session file.
    base::Result<std::optional<AppSnapshot>, StoreError> load() const;
    // Creates the folder (owner only) when missing. A failure leaves the old file as it was.
    base::Result<void, StoreError> save(const AppSnapshot& snapshot) const;

private:
    std::filesystem::path dir_;
};

class HistoryStore {
public:
    static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

    explicit HistoryStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path file_path() const { return dir_ / "history.json"; }

    // An empty history (version 1) when there is no history file.
    base::Result<WorkspaceHistory, StoreError> load() const;
    base::Result<void, StoreError> save(const WorkspaceHistory& history) const;

private:
    std::filesystem::path dir_;
};

}  // namespace kessa::core
