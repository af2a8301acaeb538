#pragma once
// AuditScanner: stateless checks of text that an agent or a user produced, for references to
// sensitive files, personal data and the start of a coding-agent command. Records nothing; any
// thread may call it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/app/controller/records.hpp"

namespace kessa::app::oversight {

class AuditScanner {
public:
    struct SensitiveFile {
        std::string path;       // as found, not lower-cased
        std::string eventType;  // "PrivateKeyAccess" or "SecretAccess"
        controller::AuditSeverityDTO severity;
        friend bool operator==(const SensitiveFile&, const SensitiveFile&) = default;
    };
    struct ScanResult {
        std::vector<SensitiveFile> sensitiveFiles;  // in the order found
        std::vector<std::string> piiFindings;       // detectPii of the cleaned text
        std::vector<std::string> agentCommands;     // empty, or the trimmed line that runs an agent
    };

    // Removes terminal control sequences, then looks for all three.
    static ScanResult scan(std::string_view text);
    // "PII keyword: …" per keyword, "SSN-like pattern detected", "1 email address" or "N email addresses".
    static std::vector<std::string> detectPii(std::string_view text);
    // Absolute and home-relative path tokens of at least three characters, duplicates included.
    static std::vector<std::string> extractFilePaths(std::string_view text);
    // The finding for one path, if it names a private key or a secret.
    static std::optional<SensitiveFile> checkSensitiveFile(std::string_view path);
    // `text` without terminal escape sequences and control characters other than tab, LF and CR.
    static std::string stripControlSequences(std::string_view text);
};

}  // namespace kessa::app::oversight
