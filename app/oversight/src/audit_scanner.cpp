/*
 * Searches terminal text for mentions of sensitive files, for personal data and for a command line
 * that starts an agent. A scan first strips the control sequences, and every later step reads that
 * cleaned copy. File mentions are found twice: as paths judged one by one, then as bare fragments
 * anywhere in the text, which adds only what no earlier finding covers. The compiled patterns are
 * the only state the scans share, and they are constant once built.
 */
#include "kessa/app/oversight/audit_scanner.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kessa/app/oversight/regex.hpp"
#include "kessa/base/counted.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::oversight {
namespace {

using controller::AuditSeverityDTO;

// Kept in lower case and with the dot: they are compared with lower-cased text, and
// checkSensitiveFile puts the dot back before its lookup.
constexpr std::array<std::string_view, 4> kPrivateKeyExtensions{".pem", ".key", ".p12", ".pfx"};

// Searched as plain substrings of the lower-cased text, in this order.
constexpr std::array<std::string_view, 37> kSensitivePatterns{
    ".env", ".env.local", ".env.production", ".env.staging", ".ssh/id_", ".ssh/config", ".ssh/known_hosts",
    ".ssh/authorized_keys", ".gnupg/", ".gpg", "credentials.json", "credentials.yml", "credentials.yaml",
    "secrets.json", "secrets.yml", "secrets.yaml", ".aws/credentials", ".aws/config", ".gcloud/",
    "application_default_credentials.json", ".npmrc", ".pypirc", ".docker/config.json", "keystore", ".keychain",
    "token", "api_key", "apikey", "secret_key", "secretkey", ".htpasswd", "shadow", "passwd", "id_rsa",
    "id_ed25519", "id_ecdsa", "id_dsa"};

constexpr std::array<std::string_view, 8> kPiiKeywords{"social security", "ssn",           "passport",
                                                       "credit card",     "bank account",  "routing number",
                                                       "tax id",          "driver license"};

constexpr std::array<std::string_view, 19> kAgentCommandNames{
    "claude-code", "claude", "codex",   "gemini",  "goose",   "opencode", "cline", "amp",  "auggie",  "openhands",
    "plandex",     "qwen",   "devin",   "tabnine", "cursor",  "aider",    "copilot", "cody", "continue"};

// An OSC sequence ends at BEL or at ESC "\"; it never holds another ESC, so one that is never
// ended cannot swallow the text up to a later sequence's end.
constexpr std::string_view kControlSequences =
    R"(\x1b\[[0-9;]*[A-Za-z]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[A-Za-z0-9]|[\x00-\x08\x0b\x0c\x0e-\x1f\x7f])";
// A path needs a slash, and a space ends it. "src/.env" gives "/.env", while a bare ".env" gives
// nothing and is left to the fragment search in scan().
constexpr std::string_view kFilePaths = R"((?:/[\w.\-]+)+|~/[\w.\-/]+)";
constexpr std::string_view kSsnShape = R"(\b\d{3}-\d{2}-\d{4}\b)";
constexpr std::string_view kEmail = R"(\b[\w.+-]+@[\w.-]+\.[a-zA-Z]{2,}\b)";

std::string agentCommandPattern() {
    std::string names;
    for (auto name : kAgentCommandNames) names += (names.empty() ? "" : "|") + std::string(name);
    // The name must follow a line start or a prompt character, so "$ claude" matches and "ask
    // claude" does not. The \s* may run over a line break, so a match can begin on the line before
    // the name.
    return R"((?:^|[\$>%#]\s*)(?:)" + names + R"()\b)";
}

struct Patterns {
    Regex controlSequences{kControlSequences};
    Regex filePaths{kFilePaths};
    Regex ssnShape{kSsnShape};
    Regex email{kEmail};
    Regex agentCommand{agentCommandPattern(), Regex::multiline};
};

const Patterns& patterns() {
    static const Patterns p;  // built once, thread-safe
    return p;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isPrivateKeyFragment(std::string_view fragment) {
    return contains(fragment, ".ssh/id_") || std::any_of(kPrivateKeyExtensions.begin(), kPrivateKeyExtensions.end(),
                                                         [&](auto ext) { return fragment.ends_with(ext); });
}

// The text after the last dot of the path's last component; empty when there is none.
std::string_view extensionOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // "/conf.d/key" has no extension, as only the last component counts; ".env" has "env". The
    // result is a view into the argument and must not outlive it.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

// Removed without a space in their place, so a word with a colour change inside it is whole again
// for the searches. Tabs, carriage returns and newlines stay; scan() needs the newlines to cut out
// a line.
std::string AuditScanner::stripControlSequences(std::string_view text) {
    return patterns().controlSequences.replaceAll(text, "");
}

std::vector<std::string> AuditScanner::extractFilePaths(std::string_view text) {
    std::vector<std::string> paths = patterns().filePaths.findAll(text);
    // Drops a slash with a single character, such as "/a".
    std::erase_if(paths, [](const std::string& p) { return p.size() < 3; });
    return paths;
}

std::optional<AuditScanner::SensitiveFile> AuditScanner::checkSensitiveFile(std::string_view path) {
    const std::string lowered = base::lower_for_matching(path);
    const std::string_view ext = extensionOf(lowered);
    const bool keyExtension =
        !ext.empty() && std::find(kPrivateKeyExtensions.begin(), kPrivateKeyExtensions.end(), "." + std::string(ext)) !=
                            kPrivateKeyExtensions.end();
    // Tested before the fragments, since a key path such as "~/.ssh/id_rsa" matches those too and
    // would come out as a mere alert. A ".pub" file skips this branch but still meets ".ssh/id_"
    // in the list below, so it is reported as SecretAccess.
    if (keyExtension || (contains(lowered, ".ssh/id_") && !lowered.ends_with(".pub")))
        return SensitiveFile{std::string(path), "PrivateKeyAccess", AuditSeverityDTO::critical};
    for (auto fragment : kSensitivePatterns)
        if (contains(lowered, fragment)) return SensitiveFile{std::string(path), "SecretAccess", AuditSeverityDTO::alert};
    return std::nullopt;
}

// Findings give the keyword, the kind or a count, never the number or address found. A keyword
// adds one finding however often it occurs.
std::vector<std::string> AuditScanner::detectPii(std::string_view text) {
    std::vector<std::string> findings;
    const std::string lowered = base::lower_for_matching(text);
    for (auto keyword : kPiiKeywords)
        if (contains(lowered, keyword)) findings.push_back("PII keyword: " + std::string(keyword));
    if (patterns().ssnShape.search(text)) findings.push_back("SSN-like pattern detected");
    if (const auto emails = patterns().email.count(text); emails > 0)
        findings.push_back(base::counted(emails, "email address", "email addresses"));
    return findings;
}

AuditScanner::ScanResult AuditScanner::scan(std::string_view text) {
    ScanResult result;
    const std::string clean = stripControlSequences(text);

    for (const auto& path : extractFilePaths(clean))
        if (auto finding = checkSensitiveFile(path)) result.sensitiveFiles.push_back(std::move(*finding));

    const std::string lowered = base::lower_for_matching(clean);
    for (auto fragment : kSensitivePatterns) {
        if (!contains(lowered, fragment)) continue;
        // Findings added by this loop count as well as those from paths. "/app/.env.local" covers
        // both ".env" and ".env.local", so neither is reported again.
        const bool covered = std::any_of(result.sensitiveFiles.begin(), result.sensitiveFiles.end(), [&](const auto& f) {
            return contains(base::lower_for_matching(f.path), fragment);
        });
        if (covered) continue;
        // "cat .ssh/id_rsa" shows why this pass matters: the path found is only "/id_rsa", an
        // alert, and the fragment ".ssh/id_" then adds the critical finding.
        if (isPrivateKeyFragment(fragment))
            result.sensitiveFiles.push_back({std::string(fragment), "PrivateKeyAccess", AuditSeverityDTO::critical});
        else
            result.sensitiveFiles.push_back({std::string(fragment), "SecretAccess", AuditSeverityDTO::alert});
    }

    result.piiFindings = detectPii(clean);

    // The views log the command, so keep the line that runs it rather than the whole screen.
    const auto matches = patterns().agentCommand.spans(clean);
    // Only the first match is kept, so a scan gives at most one agent command.
    if (!matches.empty()) {
        // Counted from the end because the start may lie on an earlier line. In "ls\n$ claude -p
        // hi\nok" the match ends at 11, so `at` is 10, the line runs from 3 up to 17, and "$
        // claude -p hi" is kept, prompt included.
        const std::size_t at = matches.front().end - 1;  // inside the command name
        const auto lineStart = clean.rfind('\n', at);
        const auto lineEnd = clean.find('\n', at);
        const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
        const std::string_view line = std::string_view(clean).substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
        result.agentCommands.emplace_back(base::trim_unicode_whitespace(line));
    }
    return result;
}

}  // namespace kessa::app::oversight
