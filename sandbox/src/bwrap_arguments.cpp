// The plan in bubblewrap's words, and in JSON for whoever shows it.
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kessa/sandbox/container.hpp"

namespace kessa::sandbox {

namespace {

using Kind = MountOp::Kind;

struct KindName {
    Kind kind;
    std::string_view bwrap;  // the option
    std::string_view json;   // the name --plan prints
};

constexpr std::array<KindName, 8> kKinds{{
    {Kind::Bind, "--bind", "bind"},
    {Kind::ReadOnlyBind, "--ro-bind", "ro-bind"},
    {Kind::Tmpfs, "--tmpfs", "tmpfs"},
    {Kind::Dev, "--dev", "dev"},
    {Kind::Proc, "--proc", "proc"},
    {Kind::Dir, "--dir", "dir"},
    {Kind::Symlink, "--symlink", "symlink"},
    {Kind::RemountReadOnly, "--remount-ro", "remount-ro"},
}};

const KindName& name_of(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

}  // namespace

std::string_view plan_name(Kind kind) { return name_of(kind).json; }

std::optional<Kind> kind_named(std::string_view name) {
    for (const auto& k : kKinds)
        if (k.json == name) return k.kind;
    return std::nullopt;
}

namespace {

bool has_source(Kind kind) { return kind == Kind::Bind || kind == Kind::ReadOnlyBind || kind == Kind::Symlink; }

}  // namespace

std::vector<std::string> bwrap_arguments(const ContainerPlan& plan, int seccomp_fd, bool new_session) {
    // Its own pid namespace (bubblewrap stays pid 1, reaps and forwards), IPC, host name and
    // cgroup view; no capability left, root's included; gone with the launcher's parent.
    std::vector<std::string> args{"--unshare-user-try", "--unshare-pid",     "--unshare-ipc", "--unshare-uts",
                                  "--unshare-cgroup-try", "--die-with-parent", "--cap-drop",    "ALL"};
    if (plan.private_network) args.push_back("--unshare-net");
    // Without a terminal there is no job control to keep, and a new session takes the controlling
    // terminal away for good.
    if (new_session) args.push_back("--new-session");
    for (const auto& op : plan.ops) {
        if (op.mode && (op.kind == Kind::Tmpfs || op.kind == Kind::Dir)) args.insert(args.end(), {"--perms", fmt::format("{:04o}", op.mode)});
        args.emplace_back(name_of(op.kind).bwrap);
        if (has_source(op.kind)) args.push_back(op.source.string());
        args.push_back(op.target.string());
    }
    if (seccomp_fd >= 0) args.insert(args.end(), {"--seccomp", std::to_string(seccomp_fd)});
    if (!plan.home.empty()) args.insert(args.end(), {"--setenv", "HOME", plan.home.string()});
    for (const auto& [name, value] : plan.env) args.insert(args.end(), {"--setenv", name, value});
    if (!plan.chdir.empty()) args.insert(args.end(), {"--chdir", plan.chdir.string()});
    return args;
}

std::string plan_json(const ContainerPlan& plan) {
    nlohmann::ordered_json out;
    out["network"] = plan.private_network ? "private" : "shared";
    out["home"] = plan.home.string();
    out["chdir"] = plan.chdir.string();
    auto& env = out["env"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : plan.env) env[name] = value;
    auto& prepare = out["prepare"] = nlohmann::ordered_json::array();
    for (const auto& p : plan.prepare) {
        nlohmann::ordered_json item;
        item["path"] = p.path.string();
        item["kind"] = !p.link_to.empty() ? "link" : p.folder ? "folder" : "file";
        if (!p.link_to.empty()) item["link_to"] = p.link_to.string();
        else item["mode"] = fmt::format("{:04o}", p.mode);
        if (!p.copy_from.empty()) item["copy_from"] = p.copy_from.string();
        prepare.push_back(std::move(item));
    }
    auto& ops = out["ops"] = nlohmann::ordered_json::array();
    for (const auto& op : plan.ops) {
        nlohmann::ordered_json item;
        item["op"] = plan_name(op.kind);
        if (has_source(op.kind)) item["source"] = op.source.string();
        item["target"] = op.target.string();
        if (op.mode) item["mode"] = fmt::format("{:04o}", op.mode);
        ops.push_back(std::move(item));
    }
    auto& exec = out["exec_allowed"] = nlohmann::ordered_json::array();
    for (const auto& p : plan.exec_allowed) exec.push_back(p.string());
    // Paths that are not valid UTF-8 are printed with a replacement character rather than failing.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kessa::sandbox
