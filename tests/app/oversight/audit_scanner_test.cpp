/*
 * Pins, input by input, what the scanner reports for a piece of terminal text: sensitive paths,
 * personal data and agent commands. Tables pair a text with its exact result, order included, so
 * adding, losing or reordering a finding fails a row. The whole scan and the narrower calls
 * beneath it are both exercised, and the personal-data rows go through both so that the two cannot
 * drift apart. False positives are pinned on purpose, so a change in matching shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kessa/app/oversight/audit_scanner.hpp"

using kessa::app::controller::AuditSeverityDTO;
using kessa::app::oversight::AuditScanner;
using File = AuditScanner::SensitiveFile;

namespace {
const File key(std::string p) { return {std::move(p), "PrivateKeyAccess", AuditSeverityDTO::critical}; }
const File secret(std::string p) { return {std::move(p), "SecretAccess", AuditSeverityDTO::alert}; }
}  // namespace

TEST(AuditScanner, SensitiveFilesInText) {
    struct Case {
        std::string text;
        std::vector<File> expected;
    } cases[] = {
        {"cat ~/.ssh/id_rsa", {key("~/.ssh/id_rsa")}},  // the fragments ".ssh/id_" and "id_rsa" add nothing
        {"ls ~/.ssh/id_ed25519.pub", {secret("~/.ssh/id_ed25519.pub")}},
        {"openssl x509 -in /tmp/Server.PEM", {key("/tmp/Server.PEM")}},
        {"cat /etc/passwd", {secret("/etc/passwd")}},
        {"edit .env.local now", {secret(".env"), secret(".env.local")}},
        {"cd /a", {}},  // a path token shorter than three characters
        {"\x1b[31m/etc/shadow\x1b[0m", {secret("/etc/shadow")}},
        // An OSC title that is never ended must not swallow the path up to the next sequence's end.
        {"\x1b]0;title /etc/shadow \x1b]0;x\x07", {secret("/etc/shadow")}},
        {"", {}},
        // Pinned false positives of plain substring matching.
        {"box-shadow: none", {secret("shadow")}},
        {"process.env.HOME", {secret(".env")}},
        {"copy /home/u/My.Keystore here", {secret("/home/u/My.Keystore")}},
    };
    for (const auto& c : cases) EXPECT_EQ(AuditScanner::scan(c.text).sensitiveFiles, c.expected) << c.text;
}

// The same rules applied to one path. The ".pub" half of a key pair drops from key to secret, and
// extensions match in either case ("store.P12") while the reported path keeps its own spelling.
TEST(AuditScanner, CheckSensitiveFileRules) {
    struct Case {
        std::string path;
        std::optional<File> expected;
    } cases[] = {
        {"/home/u/cert.pem", key("/home/u/cert.pem")},
        {"/home/u/store.P12", key("/home/u/store.P12")},
        {"/home/u/.ssh/id_ecdsa", key("/home/u/.ssh/id_ecdsa")},
        {"/home/u/.ssh/id_ecdsa.pub", secret("/home/u/.ssh/id_ecdsa.pub")},
        {"/home/u/.aws/credentials", secret("/home/u/.aws/credentials")},
        {"/home/u/notes.txt", std::nullopt},
        {"/home/u/pem", std::nullopt},  // no dot: no extension
    };
    for (const auto& c : cases) EXPECT_EQ(AuditScanner::checkSensitiveFile(c.path), c.expected) << c.path;
}

// Duplicates are kept at this level: "/etc/hosts" comes back twice. "/a" is dropped because it has
// only two characters.
TEST(AuditScanner, FilePathTokens) {
    EXPECT_EQ(AuditScanner::extractFilePaths("a /usr/bin/env b ~/x/y/ c /a /etc/hosts /etc/hosts"),
              (std::vector<std::string>{"/usr/bin/env", "~/x/y/", "/etc/hosts", "/etc/hosts"}));
}

// Keyword findings do not follow the text: "Credit Card and PASSPORT" reports passport first.
// "1234-56-7890" contains the SSN shape "234-56-7890", yet the extra leading digit must rule it
// out.
TEST(AuditScanner, PersonalData) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"my SSN is 123-45-6789", {"PII keyword: ssn", "SSN-like pattern detected"}},
        {"mail a@b.io and c.d+e@f.example.com", {"2 email addresses"}},
        {"write to a@b.io", {"1 email address"}},
        {"Credit Card and PASSPORT", {"PII keyword: passport", "PII keyword: credit card"}},
        {"className", {"PII keyword: ssn"}},  // pinned: keywords are plain substrings
        {"call 1234-56-7890", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AuditScanner::detectPii(c.text), c.expected) << c.text;
        EXPECT_EQ(AuditScanner::scan(c.text).piiFindings, c.expected) << c.text;
    }
}

TEST(AuditScanner, AgentCommandIsTheTrimmedLineThatRunsIt) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"$ claude --resume", {"$ claude --resume"}},
        {"total 0\n  user@host:~$   codex exec fix   \nmore output\n", {"user@host:~$   codex exec fix"}},
        {"aider --yes\r\n", {"aider --yes"}},
        {"\x1b[1m%\x1b[0m gemini", {"% gemini"}},
        {"I asked claude", {}},
        {"ampersand", {}},
        {"claudette", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(AuditScanner::scan(c.text).agentCommands, c.expected) << c.text;
}

// The literal is split after the last "\x1b" because a hex escape takes every hex digit that
// follows and would swallow "7d". Tab and newline are the control characters that survive.
TEST(AuditScanner, ControlSequencesRemoved) {
    EXPECT_EQ(AuditScanner::stripControlSequences("a\x1b[1;31mb\x1b]8;;http://x\x1b\\c\x1b" "7d\x01\x7f\te\n"), "abcd\te\n");
}
