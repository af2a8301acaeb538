#pragma once
// The audit log's day files: one file per local calendar day, "audit-yyyy-MM-dd.jsonl" in the
// audit folder, one compact JSON object per event and line. Files are only ever appended to, and
// a reader skips what it cannot read line by line, so a crash or a stray edit costs one line.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/result.hpp"
#include "kessa/base/time.hpp"

namespace kessa::app::oversight {

using controller::AuditEventInfoDTO;
using controller::AuditSeverityDTO;
using Day = std::chrono::year_month_day;

// "warning"/"warn", "alert", "critical"/"crit" in any letter case; every other word is info.
AuditSeverityDTO auditSeverityFromWord(std::string_view word);

// The eight keys of a line, in this order; text that is not UTF-8 becomes U+FFFD.
base::json::OrderedJson auditEventToDict(const AuditEventInfoDTO& event);
// Missing keys and values of the wrong type take their defaults (a fresh id, "Unknown", ...).
AuditEventInfoDTO parseDictToAuditEvent(const base::json::Json& object);
// One event's line, line feed included.
std::string auditLine(const AuditEventInfoDTO& event);
// The events of a day file's text in file order; lines that are empty, not UTF-8, not JSON or
// not an object are skipped one by one.
std::vector<AuditEventInfoDTO> parseAuditDayText(std::string_view text);

// The audit folder: "kessa/audit" in the per-user application folder.
std::filesystem::path auditLogDirectory();
std::string auditDateText(Day day);                             // "2026-03-07"
std::optional<Day> parseAuditDateText(std::string_view text);   // strictly that form
std::filesystem::path auditFilePath(Day day);

// "<name>.blocked-yyyyMMddTHHmmssZ", `now` in UTC: where a non-regular entry at a day file's name goes.
std::string auditBlockedName(const std::string& name, base::Timestamp now);

// Local calendar days, in the time zone of TZ (else the system's) as first read by this process.
Day localDay(base::Timestamp t);
base::Timestamp startOfLocalDay(Day day);

// Appends `lines` to a day file: missing folders are created 0700 and the audit folder made 0700,
// the file is 0600 (from the moment it exists, and narrowed when found wider), and a last line
// left without its line feed (by a crash) is ended first. Anything but a regular file at the name
// (a link, a FIFO, a folder) is renamed aside to auditBlockedName and a new file made. `sync`
// forces the data to stable storage before returning. On a failure the file is cut back to its
// size before the call, so a retry writes each line once.
base::Result<void, std::error_code> appendToDayFile(const std::filesystem::path& file, std::string_view lines,
                                                    bool sync);

// The events stamped within [from, to] (and those whose stamp is not whole-second ISO-8601)
// from the day files of `from`'s day through `to`'s day, newest first.
std::vector<AuditEventInfoDTO> readAuditRange(const std::filesystem::path& dir, base::Timestamp from,
                                              base::Timestamp to);

// Deletes the day files of days before `today` minus seven, except the eight newest day files
// present, and the single "audit.jsonl" of the earlier layout; every other name is left alone.
void purgeStaleDayFiles(const std::filesystem::path& dir, Day today);

}  // namespace kessa::app::oversight
