#pragma once
// The application's model: plain value records that CoreBridge builds, stores and hands out by
// copy to the views, panels, socket server and oversight services. They are not the core
// library's records and are never converted from the facade's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::app::controller {

enum class PanelTypeDTO { terminal, browser };
// horizontal: first child left, second right; vertical: first above, second below.
enum class SplitOrientationDTO { horizontal, vertical };
enum class EnforcementLevelDTO { permissive, enforcing, strict };
enum class QueueEntryStatusDTO { queued, running, pausedTokenLimit, pausedByUser, completed, failed, cancelled };
enum class NotifyUrgencyDTO { low, normal, critical };
// Ordered from least to most severe.
enum class AuditSeverityDTO { info, warning, alert, critical };

// One panel, the payload of a pane-tree leaf. `location` is what the panel was created with (a
// terminal's directory, a browser's address); the live value lives in CoreBridge's panelCwds.
struct PanelInfoDTO {
    std::string id;
    PanelTypeDTO panelType = PanelTypeDTO::terminal;
    std::string title;
    std::string location;
    bool hasUnread = false;
};

// One workspace as the sidebar lists it. The counts are taken when the record is made.
struct WorkspaceInfoDTO {
    std::string id;
    std::string title;
    std::string cwd;
    std::optional<std::string> tag;
    std::uint64_t paneCount = 0;
    std::uint64_t panelCount = 0;
    std::uint64_t unreadNotifications = 0;
    friend bool operator==(const WorkspaceInfoDTO&, const WorkspaceInfoDTO&) = default;
};

// A split's answer; the pane id names nothing kept (the pane tree has no pane ids).
struct SplitResultDTO {
    std::string paneId;
    std::string panelId;
};

struct SessionInfoDTO {
    bool restored = false;
    std::uint64_t workspaceCount = 0;
};

struct PanelLocationInfo {
    std::string cwd;
    std::optional<std::string> gitBranch;
    bool gitDirty = false;
};

struct NotificationInfoDTO {
    std::string id;       // decimal counter text, "1" first in each run
    std::string panelId;  // the application's own notifications carry the workspace id here
    std::string title;
    std::string body;
    NotifyUrgencyDTO urgency = NotifyUrgencyDTO::normal;
    std::string timestamp;
    bool read = false;
};

struct AuditEventInfoDTO {
    std::string id;
    std::string timestamp;
    std::string workspaceId;  // empty when no workspace is concerned
    std::optional<std::string> panelId;
    std::string eventType;
    AuditSeverityDTO severity = AuditSeverityDTO::info;
    std::string description;
    std::string metadataJson = "{}";  // a compact JSON object
    std::optional<std::string> agentName;
};

struct SandboxInfoDTO {
    bool enabled = false;
    std::string rootDir;
    std::vector<std::string> readOnlyPaths;
    std::vector<std::string> readWritePaths;
    std::vector<std::string> deniedPaths;
    bool allowNetwork = false;
    std::optional<std::uint64_t> maxOpenFiles;
    std::optional<std::uint64_t> maxWriteBytes;
    std::optional<std::uint64_t> maxCpuSeconds;
    EnforcementLevelDTO enforcement = EnforcementLevelDTO::enforcing;
    // The root folder as it was when the policy was made ("DEVICE:INODE"; empty: not recorded): the
    // launcher refuses a root that is another folder now, rather than confine a shell to it.
    std::string rootIdentity = {};
    friend bool operator==(const SandboxInfoDTO&, const SandboxInfoDTO&) = default;
};

struct ClosedWorkspaceDTO {
    std::string id;
    std::string title;
    std::string cwd;
    std::optional<std::string> tag;
    std::string closedAt;
    // The sandbox it had, switched on, when it was closed; reopening restores it. None for a
    // workspace without one, and for entries of older files, which never recorded it.
    std::optional<SandboxInfoDTO> sandbox = std::nullopt;
};

struct TokenLimitsDTO {
    std::string planName;
    bool hasCaps = false;
    std::string displayMode;  // "dollar" or "utilization"
    std::optional<double> fiveHourUtilization;
    std::optional<std::string> fiveHourResetsAt;
    std::optional<double> sevenDayUtilization;
    std::optional<std::string> sevenDayResetsAt;
    friend bool operator==(const TokenLimitsDTO&, const TokenLimitsDTO&) = default;
};

// Token use and cost of one project folder; "session" counts since the application started.
// The one record compared by value, so a refresh can tell whether anything changed.
struct ProjectCostDTO {
    double sessionCostUsd = 0;
    std::uint64_t sessionInputTokens = 0;
    std::uint64_t sessionOutputTokens = 0;
    std::uint64_t sessionCacheReadTokens = 0;
    std::uint64_t sessionCacheWriteTokens = 0;
    double alltimeCostUsd = 0;
    std::uint64_t alltimeInputTokens = 0;
    std::uint64_t alltimeOutputTokens = 0;
    std::uint64_t alltimeCacheReadTokens = 0;
    std::uint64_t alltimeCacheWriteTokens = 0;
    std::uint64_t sessionCount = 0;
    std::string planName;
    std::string displayMode;
    std::optional<double> fiveHourUtilization;
    std::optional<double> sevenDayUtilization;

    friend bool operator==(const ProjectCostDTO&, const ProjectCostDTO&) = default;
};

struct QueueEntryInfoDTO {
    std::string id;
    std::string content;  // the prompt
    std::optional<std::string> workspaceId;
    std::int32_t priority = 0;
    QueueEntryStatusDTO status = QueueEntryStatusDTO::queued;
    std::string createdAt;
    std::optional<std::string> startedAt;
    std::optional<std::string> completedAt;
    std::optional<std::string> error;
    std::uint64_t inputTokens = 0;
    std::uint64_t outputTokens = 0;
    std::uint64_t cacheReadTokens = 0;
    std::uint64_t cacheWriteTokens = 0;
    double estimatedCostUsd = 0;
    std::optional<std::string> model;
};

// The one written form of each enum case, in case order: the pane-tree dictionary (panel type,
// orientation), the session file and sandbox profile (enforcement), the socket answers and queue
// history (status, urgency) and the audit day files (severity).
template <class E>
struct TextForms;
template <>
struct TextForms<PanelTypeDTO> {
    static constexpr std::array<std::string_view, 2> texts{"terminal", "browser"};
};
template <>
struct TextForms<SplitOrientationDTO> {
    static constexpr std::array<std::string_view, 2> texts{"horizontal", "vertical"};
};
template <>
struct TextForms<EnforcementLevelDTO> {
    static constexpr std::array<std::string_view, 3> texts{"permissive", "enforcing", "strict"};
};
template <>
struct TextForms<QueueEntryStatusDTO> {
    static constexpr std::array<std::string_view, 7> texts{
        "queued", "running", "paused_token_limit", "paused_by_user", "completed", "failed", "cancelled"};
};
template <>
struct TextForms<NotifyUrgencyDTO> {
    static constexpr std::array<std::string_view, 3> texts{"low", "normal", "critical"};
};
template <>
struct TextForms<AuditSeverityDTO> {
    static constexpr std::array<std::string_view, 4> texts{"Info", "Warning", "Alert", "Critical"};
};

template <class E>
constexpr std::string_view toText(E value) {
    return TextForms<E>::texts[static_cast<std::size_t>(value)];
}

// The case whose written form is exactly `text`; readers with looser rules build on this.
template <class E>
constexpr std::optional<E> fromText(std::string_view text) {
    for (std::size_t i = 0; i < TextForms<E>::texts.size(); ++i)
        if (TextForms<E>::texts[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace kessa::app::controller
