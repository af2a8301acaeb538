// Restoring the session file. Whatever is usable comes back and the rest is skipped; a file that
// had anything skipped is first copied aside, because the next save replaces it.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/sandbox/container.hpp"
#include "session_limits.hpp"
#include "session_writer.hpp"

namespace kessa::app::controller {

using base::json::Json;

namespace {

// Deep enough for any tree the splits can make; a deeper file is refused before it can exhaust
// the stack of the readers that walk it.
constexpr std::size_t kMaxNesting = 4096;

// Counts a document's values without building it, stopping past the bound.
struct ValueCounter : nlohmann::json_sax<Json> {
    std::size_t count = 0;
    bool value() { return ++count <= kMaxSessionValues; }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return value(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return value(); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

bool tooManyValues(const std::string& bytes) {
    ValueCounter counter;
    Json::sax_parse(bytes, &counter, Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    return counter.count > kMaxSessionValues;
}

// "workspaces" is read apart, member by member.
constexpr std::array<std::string_view, 3> kRootKeys{"activeWorkspaceId", "config", "closedWorkspaces"};
constexpr std::array<std::string_view, 10> kWorkspaceKeys{"id",       "title",          "cwd",  "tag",
                                                           "alltimeCost", "splitTree", "panelCwds",
                                                           "panelScrollback", "sandbox", "panels"};

// The members of `object` named in `keys`, each converted on its own; repeated keys as the
// document gives them, the last one winning.
Json knownMembers(const base::json::Value& object, std::span<const std::string_view> keys) {
    Json out = Json::object();
    for (const auto& member : object.members())
        if (std::find(keys.begin(), keys.end(), member.key) != keys.end()) out[member.key] = member.value.to_json();
    return out;
}

// A workspace's known keys; anything else in the array only as a marker that it is no object.
Json knownWorkspace(const base::json::Value& value) {
    return value.is_object() ? knownMembers(value, kWorkspaceKeys) : Json(0);
}

Json knownWorkspaces(const base::json::Value& value) {
    if (!value.is_array()) return Json(0);
    Json out = Json::array();
    for (const auto& item : value.items()) out.push_back(knownWorkspace(item));
    return out;
}

// Only what the restore reads: an unknown member, however large, is never converted.
Json knownKeys(const base::json::Value& root) {
    if (!root.is_object()) return Json(nullptr);
    Json out = knownMembers(root, kRootKeys);
    // The last of repeated keys wins, as in the conversion above.
    for (const auto& member : root.members())
        if (member.key == "workspaces") out[member.key] = knownWorkspaces(member.value);
    return out;
}

// Under the home folder; denied in every restored sandbox, whatever the file says. Not the agents'
// login files: a confined agent must read and refresh its user's sign-in.
constexpr std::array<std::string_view, 11> kBuiltInDeniedPaths{
    "/.ssh",         "/.gnupg",          "/.aws",        "/.docker",
    "/.kube",        "/.env",            "/.netrc",      "/.git-credentials",
    "/.config/gh",   "/Library/Keychains", "/Library/Cookies"};

const std::string* textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool isArrayOfObjects(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); });
}

bool isObjectOfStrings(const Json& value) {
    return value.is_object() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

// The member as a map when it is an object of strings; else empty.
std::map<std::string, std::string> stringMap(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !isObjectOfStrings(*it)) return {};
    return it->get<std::map<std::string, std::string>>();
}

// The member as a list when it is an array of strings; else empty.
std::vector<std::string> stringList(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array() ||
        !std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); }))
        return {};
    return it->get<std::vector<std::string>>();
}

SandboxInfoDTO restoredPolicy(const Json& sandbox, const std::string& workspaceCwd) {
    SandboxInfoDTO policy;
    policy.enabled = true;
    const std::string* rootDir = textMember(sandbox, "rootDir");
    policy.rootDir = rootDir ? *rootDir : workspaceCwd;
    // A file from before the root was recorded: the root as it is now.
    const std::string* identity = textMember(sandbox, "rootIdentity");
    policy.rootIdentity = identity ? *identity : sandbox::folder_identity(policy.rootDir);
    // Only the two named levels; anything else, or nothing, enforces.
    const std::string* enforcement = textMember(sandbox, "enforcement");
    policy.enforcement = EnforcementLevelDTO::enforcing;
    if (enforcement && (*enforcement == toText(EnforcementLevelDTO::permissive) ||
                        *enforcement == toText(EnforcementLevelDTO::strict)))
        policy.enforcement = *fromText<EnforcementLevelDTO>(*enforcement);
    auto network = sandbox.find("allowNetwork");
    policy.allowNetwork = network == sandbox.end() || !network->is_boolean() || network->get<bool>();
    policy.readOnlyPaths = stringList(sandbox, "readOnlyPaths");
    policy.readWritePaths = stringList(sandbox, "readWritePaths");
    const std::string home = base::paths::home_or_fallback().string();
    for (std::string path : stringList(sandbox, "deniedPaths")) {
        if (std::find(policy.deniedPaths.begin(), policy.deniedPaths.end(), path) == policy.deniedPaths.end())
            policy.deniedPaths.push_back(std::move(path));
    }
    for (std::string_view suffix : kBuiltInDeniedPaths) {
        std::string path = home + std::string(suffix);
        if (std::find(policy.deniedPaths.begin(), policy.deniedPaths.end(), path) == policy.deniedPaths.end())
            policy.deniedPaths.push_back(std::move(path));
    }
    // The limits are not saved: a restored sandbox always gets the defaults.
    policy.maxOpenFiles = kSandboxMaxOpenFiles;
    policy.maxWriteBytes = kSandboxMaxWriteBytes;
    policy.maxCpuSeconds = kSandboxMaxCpuSeconds;
    return policy;
}

// A disabled policy is saved but not restored.
std::optional<SandboxInfoDTO> switchedOnPolicy(const Json& sandbox, const std::string& workspaceCwd) {
    auto enabled = sandbox.find("enabled");
    if (enabled == sandbox.end() || !enabled->is_boolean() || !enabled->get<bool>()) return std::nullopt;
    return restoredPolicy(sandbox, workspaceCwd);
}

PanelInfoDTO terminalPanel(std::string id, std::string location) {
    return PanelInfoDTO{.id = std::move(id), .panelType = PanelTypeDTO::terminal, .title = "Terminal",
                        .location = std::move(location), .hasUnread = false};
}

// The older form: a list of terminals, read left to right as a chain of side-by-side splits.
std::optional<SplitNode> legacyPanelsTree(const Json& object, const std::string& workspaceCwd,
                                          std::map<std::string, std::string>& cwds) {
    auto panels = object.find("panels");
    if (panels == object.end() || !panels->is_array() || panels->empty() ||
        !std::all_of(panels->begin(), panels->end(), isObjectOfStrings))
        return std::nullopt;
    std::optional<SplitNode> tree;
    for (const Json& entry : *panels) {
        const std::string* id = textMember(entry, "id");
        const std::string* cwd = textMember(entry, "cwd");
        PanelInfoDTO panel = terminalPanel(id ? *id : newId(), cwd ? *cwd : workspaceCwd);
        cwds[panel.id] = panel.location;
        SplitNode leaf = SplitNode::leaf(std::move(panel));
        tree = tree ? SplitNode::split(SplitOrientationDTO::horizontal, std::move(*tree), std::move(leaf))
                    : std::move(leaf);
    }
    return tree;
}

// One workspace as the file gives it, before anything of it reaches the state.
struct RestoredWorkspace {
    WorkspaceInfoDTO info;
    std::optional<double> cost;
    std::map<std::string, std::string> cwds;
    std::map<std::string, std::string> scrollback;
    std::optional<SandboxInfoDTO> sandbox;
    std::optional<SplitNode> tree;  // always set once read
};

// None when the object lacks its id, title or directory. `damaged` is set when anything present
// is lost on the way.
std::optional<RestoredWorkspace> readWorkspace(const Json& object, bool& damaged) {
    const std::string* id = textMember(object, "id");
    const std::string* title = textMember(object, "title");
    const std::string* cwd = textMember(object, "cwd");
    if (!id || !title || !cwd) {
        damaged = true;
        return std::nullopt;
    }
    RestoredWorkspace restored;
    restored.info = WorkspaceInfoDTO{.id = *id, .title = *title, .cwd = *cwd, .tag = std::nullopt,
                                     .paneCount = 0, .panelCount = 0, .unreadNotifications = 0};
    if (const std::string* tag = textMember(object, "tag")) restored.info.tag = *tag;
    if (auto cost = object.find("alltimeCost"); cost != object.end() && cost->is_number() && cost->get<double>() > 0)
        restored.cost = cost->get<double>();
    restored.cwds = stringMap(object, "panelCwds");
    restored.scrollback = stringMap(object, "panelScrollback");
    if (auto sandbox = object.find("sandbox"); sandbox != object.end() && sandbox->is_object())
        restored.sandbox = switchedOnPolicy(*sandbox, *cwd);

    if (auto saved = object.find("splitTree"); saved != object.end()) {
        if (saved->is_object()) restored.tree = SplitNode::fromDict(*saved, restored.cwds);
        if (!restored.tree) damaged = true;
    }
    if (!restored.tree) restored.tree = legacyPanelsTree(object, *cwd, restored.cwds);
    if (!restored.tree) {
        PanelInfoDTO panel = terminalPanel(newId(), *cwd);
        restored.cwds[panel.id] = panel.location;
        restored.tree = SplitNode::leaf(std::move(panel));
    }
    restored.info.paneCount = restored.info.panelCount = restored.tree->allPanels().size();
    return restored;
}

// Keeps the bytes before the next save replaces them; the log line says where. A file that could
// be read is copied; one that could not, or whose copy failed (a full disk), is itself renamed
// aside, which needs neither read access nor space. False when neither worked.
bool keepDamagedCopy(const std::filesystem::path& path, bool readable) {
    auto kept = readable ? base::set_aside_damaged(path) : base::Result<std::filesystem::path, std::error_code>(
                                                               base::Err(std::make_error_code(std::errc::io_error)));
    const std::error_code copyError = kept ? std::error_code{} : kept.error();
    std::error_code ec;
    // A folder at the name cannot be replaced by a save, so it is left where it is.
    if (!kept && !std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
        kept = base::move_aside_damaged(path);
    if (kept) {
        logWarning(fmt::format("session file {} is damaged; its bytes are kept in {}", path.string(),
                            kept->string()));
        return true;
    }
    logWarning(fmt::format("session file {} is damaged and could not be copied aside: {}; no session file is "
                        "written in this run",
                        path.string(), (readable ? copyError : kept.error()).message()));
    return false;
}

}  // namespace

SessionInfoDTO CoreBridge::restoreSession() {
    requireMainThread(__func__);
    const std::filesystem::path path = sessionFileURL();
    // Whatever stands at the name when its bytes cannot be kept is not replaced in this run.
    auto keepDamaged = [&](bool readable) {
        if (!keepDamagedCopy(path, readable)) sessionWriter().hold();
    };
    auto bytes = base::read_regular_file(path, kMaxSessionFileBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return SessionInfoDTO{};
        keepDamaged(false);
        if (bytes.error() == base::FileError::TooLarge)
            throw ControllerError(fmt::format("{}: larger than the {} MiB a session file may hold", path.string(),
                                              kMaxSessionFileBytes >> 20));
        throw ControllerError(fmt::format("{}: {}", path.string(), bytes.error().message()));
    }
    if (tooManyValues(*bytes)) {
        keepDamaged(true);
        throw ControllerError(fmt::format("{}: more than {} values, far more than a session holds", path.string(),
                                          kMaxSessionValues));
    }
    Json root;
    try {
        root = knownKeys(base::json::Document::parse(*bytes, kMaxNesting).root());
    } catch (const base::json::Error& e) {
        keepDamaged(true);
        throw ControllerError(fmt::format("{}: {}", path.string(), e.what()));
    }
    bytes->clear();
    bytes->shrink_to_fit();

    // Read everything first; the state changes only after a damaged file has been kept.
    auto savedWorkspaces = root.is_object() ? root.find("workspaces") : root.end();
    if (!root.is_object() || savedWorkspaces == root.end() || !isArrayOfObjects(*savedWorkspaces)) {
        keepDamaged(true);
        return SessionInfoDTO{};
    }
    bool damaged = false;
    std::optional<std::map<std::string, std::string>> config;
    if (auto saved = root.find("config"); saved != root.end()) {
        if (isObjectOfStrings(*saved))
            config = saved->get<std::map<std::string, std::string>>();
        else
            damaged = true;
    }
    std::optional<std::vector<ClosedWorkspaceDTO>> closed;
    if (auto saved = root.find("closedWorkspaces"); saved != root.end()) {
        if (isArrayOfObjects(*saved)) {
            closed.emplace();
            for (const Json& entry : *saved) {
                const std::string* id = textMember(entry, "id");
                const std::string* title = textMember(entry, "title");
                const std::string* cwd = textMember(entry, "cwd");
                const std::string* closedAt = textMember(entry, "closedAt");
                const std::string* tag = textMember(entry, "tag");
                // Entries of older files have no policy: they reopen unconfined and say so.
                auto sandbox = entry.find("sandbox");
                const bool hasPolicy = sandbox != entry.end() && sandbox->is_object();
                if (!id || !title || !cwd || !closedAt || (entry.contains("tag") && !tag) ||
                    (sandbox != entry.end() && !hasPolicy))
                    damaged = true;
                if (!id || !title || !cwd || !closedAt) continue;
                closed->push_back(ClosedWorkspaceDTO{.id = *id, .title = *title, .cwd = *cwd,
                                                     .tag = tag ? std::optional(*tag) : std::nullopt,
                                                     .closedAt = *closedAt,
                                                     .sandbox = hasPolicy ? switchedOnPolicy(*sandbox, *cwd)
                                                                          : std::nullopt});
            }
        } else {
            damaged = true;
        }
    }
    std::vector<RestoredWorkspace> restored;
    for (const Json& object : *savedWorkspaces)
        if (auto workspace = readWorkspace(object, damaged)) restored.push_back(std::move(*workspace));
    if (damaged) keepDamaged(true);

    std::vector<WorkspaceStore::Saved> saved;
    saved.reserve(restored.size());
    for (RestoredWorkspace& workspace : restored) {
        const std::string& id = workspace.info.id;
        if (workspace.sandbox) sandboxPolicies_.adopt(id, std::move(*workspace.sandbox));
        saved.push_back(WorkspaceStore::Saved{.info = std::move(workspace.info), .cwds = std::move(workspace.cwds),
                                              .scrollback = std::move(workspace.scrollback),
                                              .tree = std::move(*workspace.tree), .cost = workspace.cost});
    }

    const std::string* savedActive = textMember(root, "activeWorkspaceId");
    workspaces_.restore(std::move(closed), std::move(saved), savedActive ? *savedActive : "", [&] {
        for (const WorkspaceInfoDTO& workspace : workspaces_.list())
            recordEvent("WorkspaceRestored", AuditSeverityDTO::info, workspace.id, std::nullopt,
                        "Restored workspace \"" + workspace.title + "\"", {{"cwd", workspace.cwd}});
        if (config) configuration_.restore(std::move(*config));
    });
    const auto workspaces = workspaces_.list();
    for (const WorkspaceInfoDTO& workspace : workspaces) sandboxPolicies_.announce(workspace.id);
    return SessionInfoDTO{.restored = !workspaces.empty(), .workspaceCount = workspaces.size()};
}

}  // namespace kessa::app::controller
