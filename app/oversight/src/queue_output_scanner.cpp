#include "kessa/app/oversight/queue_output_scanner.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/queue_task_files.hpp"
#include "finding_folder.hpp"
#include "kessa/app/oversight/regex.hpp"
#include "kessa/base/graphemes.hpp"
#include "kessa/base/join.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::oversight {
namespace {

using controller::AuditEventInfoDTO;
using controller::AuditSeverityDTO;
using OrderedJson = base::json::OrderedJson;

// A lower-cased path containing one of these, tried in this order, names a secret file.
constexpr std::array<std::string_view, 29> kSensitiveFilePatterns{
    ".env",           ".env.local",       ".env.production",  "credentials",    "credentials.json",
    "secrets.yaml",   "secrets.yml",      "secrets.json",     ".aws/credentials", ".ssh/id_rsa",
    ".ssh/id_ed25519", ".ssh/id_ecdsa",   ".ssh/id_dsa",      ".ssh/config",    ".gnupg/",
    ".pgpass",        ".netrc",           "service-account.json", "keystore",   ".p12",
    ".pfx",           ".pem",             ".key",             "token",          "api_key",
    "apikey",         "private_key",      "master.key",       "encryption.key"};

// A lower-cased path ending with one of these, or holding ".ssh/id_", names a private key.
constexpr std::array<std::string_view, 4> kPrivateKeySuffixes{".pem", ".key", ".p12", ".pfx"};
constexpr std::string_view kPrivateKeyFragment = ".ssh/id_";

// Matched against the lower-cased text; reported as written here.
constexpr std::array<std::string_view, 8> kPiiKeywords{"social security", "SSN",         "date of birth",
                                                       "passport",        "driver's license", "credit card",
                                                       "bank account",    "routing number"};

constexpr std::string_view kPathTrim = ",;:)(";
constexpr std::string_view kEmailTrim = "<>()\"',;";
constexpr std::string_view kSsnShape = R"(\b\d{3}-\d{2}-\d{4}\b)";
constexpr std::string_view kSource = "queue_output_scan";

// Calls `piece` for every run of `text` between characters for which `isSeparator` holds;
// empty runs included.
template <class IsSeparator, class Piece>
void splitAt(std::string_view text, IsSeparator isSeparator, Piece piece) {
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        UChar32 c;
        U8_NEXT(text.data(), i, text.size(), c);
        if (c >= 0 && isSeparator(c)) {
            piece(text.substr(start, at - start));
            start = i;
        }
    }
    piece(text.substr(start));
}

std::string_view trimAny(std::string_view s, std::string_view chars) {
    const auto first = s.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

bool longerThan(std::string_view s, std::size_t characters) {
    return base::first_graphemes(s, characters).size() < s.size();
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

AuditEventInfoDTO finding(std::string eventType, AuditSeverityDTO severity, std::string description,
                          OrderedJson metadata, const std::string& entryId) {
    metadata["source"] = kSource;
    metadata["entry_id"] = entryId;
    return controller::makeAuditEvent(std::move(eventType), severity, "", std::nullopt, std::move(description),
                                      metadata);
}

std::optional<AuditEventInfoDTO> pathFinding(const std::string& path, const std::string& entryId) {
    const std::string lowered = base::lower_for_matching(path);
    const bool privateKey = contains(lowered, kPrivateKeyFragment) ||
                            std::any_of(kPrivateKeySuffixes.begin(), kPrivateKeySuffixes.end(),
                                        [&](std::string_view s) { return lowered.ends_with(s); });
    if (privateKey)
        return finding("PrivateKeyAccess", AuditSeverityDTO::critical,
                       "Private key file referenced in queue output: " + path, {{"path", path}}, entryId);
    for (auto pattern : kSensitiveFilePatterns) {
        if (contains(lowered, pattern))
            return finding("SecretAccess", AuditSeverityDTO::alert,
                           "Sensitive file referenced in queue output: " + path, {{"path", path}}, entryId);
    }
    return std::nullopt;
}

std::optional<std::string> firstEmailLike(std::string_view text) {
    std::optional<std::string> found;
    splitAt(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; }, [&](std::string_view piece) {
        if (found || piece.empty()) return;
        piece = trimAny(piece, kEmailTrim);
        if (contains(piece, "@") && contains(piece, ".") && longerThan(piece, 5) && !piece.starts_with('@') &&
            !piece.ends_with('@'))
            found = std::string(piece);
    });
    return found;
}

// Line by line, so that one search never runs over the whole log at once.
bool hasSsnShape(std::string_view text) {
    static const Regex ssn{kSsnShape};
    bool found = false;
    splitAt(text, [](UChar32 c) { return c == '\n'; }, [&](std::string_view line) {
        if (!found && ssn.search(line)) found = true;
    });
    return found;
}

std::vector<std::string> piiFindings(std::string_view text) {
    std::vector<std::string> findings;
    const std::string lowered = base::lower_for_matching(text);
    for (auto keyword : kPiiKeywords) {
        if (contains(lowered, base::lower_for_matching(keyword)))
            findings.push_back("Keyword match: " + std::string(keyword));
    }
    if (contains(text, "@")) {
        if (auto email = firstEmailLike(text)) findings.push_back("Possible email: " + *email);
    }
    if (hasSsnShape(text)) findings.emplace_back("SSN-like pattern detected");
    return findings;
}

}  // namespace

std::vector<std::string> extractFilePaths(std::string_view text) {
    std::vector<std::string> paths;
    auto isSeparator = [](UChar32 c) {
        return c == '\t' || c == '\'' || c == '"' || c == '`' || u_charType(c) == U_SPACE_SEPARATOR;
    };
    splitAt(text, isSeparator, [&](std::string_view piece) {
        piece = trimAny(piece, kPathTrim);
        if (!longerThan(piece, 2)) return;
        if (!piece.starts_with('/') && !piece.starts_with("~/")) return;
        if (piece.find('/', 1) == std::string_view::npos && !contains(piece, ".")) return;
        paths.emplace_back(piece);
    });
    return paths;
}

std::vector<AuditEventInfoDTO> queueOutputFindings(std::string_view bytes, const std::string& entryId) {
    const std::string text = base::to_utf8_lossy(bytes);
    std::vector<AuditEventInfoDTO> events;
    FindingFolder folder;
    for (const auto& path : extractFilePaths(text)) {
        auto event = pathFinding(path, entryId);
        if (event && folder.listSingly(*event)) events.push_back(std::move(*event));
    }
    for (auto& event : folder.takeFolded()) events.push_back(std::move(event));
    const auto findings = piiFindings(text);
    if (!findings.empty())
        events.push_back(finding("PiiDetected", AuditSeverityDTO::alert,
                                 "PII detected in queue output: " + base::join(findings, ", "),
                                 {{"findings", base::join(findings, "; ")}}, entryId));
    return events;
}

void scanOutputLogForSensitiveAccess(controller::CoreBridge& bridge, const std::filesystem::path& logPath,
                                     const std::string& entryId) {
    const auto text = readTaskLog(logPath.parent_path(), logPath.filename());
    if (!text) return;
    for (auto& event : queueOutputFindings(*text, entryId)) bridge.appendAuditEvent(std::move(event));
}

}  // namespace kessa::app::oversight
