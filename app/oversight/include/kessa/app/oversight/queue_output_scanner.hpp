#pragma once
// The scan of a finished queue task's standard output for references to private keys, secret
// files and personal data. Its tables and event texts are its own, kept apart from AuditScanner's
// (terminal text and transcripts), since the two lists differ on purpose.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/app/controller/records.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::oversight {

// The path-like pieces of `text`, in order, duplicates kept: pieces between blanks (space
// separators and tab, not line ends) and quotes, trimmed of ",;:)(", of more than two characters,
// starting with "/" or "~/" and holding a further "/" or a ".".
std::vector<std::string> extractFilePaths(std::string_view text);

// The audit events for one task's output: a "PrivateKeyAccess" or "SecretAccess" event per
// matching path, in order, for the first 100 of each type; the rest of a type as one more event
// of it, for the first of them, with their number in the metadata's "count" and the description;
// then at most one "PiiDetected" event. Pure; any thread may call it.
std::vector<controller::AuditEventInfoDTO> queueOutputFindings(std::string_view text, const std::string& entryId);

// Reads the log, a regular file never reached through a link at its name (bytes that are not
// UTF-8 are read in their replaced form, so they hide nothing), and appends its findings to the
// audit log. A missing or unreadable log gives nothing. Main thread.
void scanOutputLogForSensitiveAccess(controller::CoreBridge& bridge, const std::filesystem::path& logPath,
                                     const std::string& entryId);

}  // namespace kessa::app::oversight
