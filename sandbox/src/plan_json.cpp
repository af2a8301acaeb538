// The plan in JSON, for whoever shows it, and the names of its operations there.
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kessa/sandbox/container.hpp"

namespace kessa::sandbox {

namespace {

using Kind = MountOp::Kind;
using Purpose = MountOp::Purpose;

// Each value and the name --plan prints for it.
template <class T, std::size_t N = 9>
using Names = std::array<std::pair<T, std::string_view>, N>;

// The names are read back too: summarize_plan_json finds operations through `kind_named`, so a
// changed name makes plans printed before unreadable to it. The array size must equal the number
// of rows. One row too many does not compile; one too few leaves a blank row at the end, whose
// empty name `kind_named` would accept.
constexpr Names<Kind> kKinds{{{Kind::Bind, "bind"},
                              {Kind::ReadOnlyBind, "ro-bind"},
                              {Kind::Tmpfs, "tmpfs"},
                              {Kind::Dev, "dev"},
                              {Kind::Proc, "proc"},
                              {Kind::Dir, "dir"},
                              {Kind::Symlink, "symlink"},
                              {Kind::RemountReadOnly, "remount-ro"},
                              {Kind::Overlay, "overlay"}}};
// Ten rows, so the size is given here instead of taken from the default of nine. A new purpose
// needs its row here and its case in the summary's `class_of`.
constexpr Names<Purpose, 10> kPurposes{{{Purpose::System, "system"},
                                    {Purpose::Scratch, "scratch"},
                                    {Purpose::Writable, "writable"},
                                    {Purpose::ReadOnly, "read-only"},
                                    {Purpose::Hidden, "hidden"},
                                    {Purpose::Own, "own"},
                                    {Purpose::AgentState, "agent-state"},
                                    {Purpose::Control, "control"},
                                    {Purpose::KeptApart, "kept-apart"},
                                    {Purpose::Pinned, "pinned"}}};

// A value without a row gets the first row's name, "bind" or "system", so a missing row shows up
// as a wrong name and not as an error.
template <class T, std::size_t N>
std::string_view name_in(const Names<T, N>& names, T value) {
    for (const auto& [v, name] : names)
        if (v == value) return name;
    return names[0].second;
}

// Compares names exactly, case included. Unlike `name_in` it has no fallback: an unknown name
// gives nothing, and the caller decides what that means.
template <class T, std::size_t N>
std::optional<T> value_in(const Names<T, N>& names, std::string_view name) {
    for (const auto& [v, n] : names)
        if (n == name) return v;
    return std::nullopt;
}

// For the other kinds the key is left out altogether, and a reader of the JSON sees an empty
// source.
bool has_source(Kind kind) {
    return kind == Kind::Bind || kind == Kind::ReadOnlyBind || kind == Kind::Symlink || kind == Kind::Overlay;
}

}  // namespace

std::string_view plan_name(Kind kind) { return name_in(kKinds, kind); }
std::optional<Kind> kind_named(std::string_view name) { return value_in(kKinds, name); }
std::string_view plan_name(Purpose purpose) { return name_in(kPurposes, purpose); }
std::optional<Purpose> purpose_named(std::string_view name) { return value_in(kPurposes, name); }

std::string plan_json(const ContainerPlan& plan) {
    // The ordered kind keeps keys in the order they are set, so the output reads in the order of
    // this function. It stores them in a vector, so a new key in `out` can move the earlier
    // values: each reference such as `env` or `ops` is finished with before the next key is set.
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
        item["kind"] = p.folder ? "folder" : "file";
        // Octal with at least four digits, as text: 0700 gives "0700", and a mode of 0 gives
        // "0000". As a JSON number it would be printed in decimal, 448.
        item["mode"] = fmt::format("{:04o}", p.mode);
        prepare.push_back(std::move(item));
    }
    auto& ops = out["ops"] = nlohmann::ordered_json::array();
    for (const auto& op : plan.ops) {
        nlohmann::ordered_json item;
        item["op"] = plan_name(op.kind);
        if (has_source(op.kind)) item["source"] = op.source.string();
        item["target"] = op.target.string();
        // Here, unlike in `prepare`, a mode of 0 means none was set, and the key is left out.
        if (op.mode) item["mode"] = fmt::format("{:04o}", op.mode);
        if (op.kind == Kind::Overlay) {
            item["upper"] = op.upper.string();
            item["work"] = op.work.string();
        }
        // A remount acts on a mount that already has its purpose. Readers must therefore accept an
        // operation without one.
        if (op.kind != Kind::RemountReadOnly) item["purpose"] = plan_name(op.purpose);
        ops.push_back(std::move(item));
    }
    auto& exec = out["exec_allowed"] = nlohmann::ordered_json::array();
    for (const auto& p : plan.exec_allowed) exec.push_back(p.string());
    out["own"] = plan.own.string();
    auto& carried = out["carried"] = nlohmann::ordered_json::array();
    for (const auto& c : plan.carried) {
        nlohmann::ordered_json item;
        item["real"] = c.real.string();
        item["upper"] = c.upper.string();
        auto& entries = item["entries"] = nlohmann::ordered_json::array();
        // A trailing slash marks a folder, so a folder `a/b` is printed as "a/b/" and needs no key
        // of its own.
        for (const auto& e : c.entries) entries.push_back(e.path + (e.folder ? "/" : ""));
        // Present only when true; a missing key means false.
        if (c.whole) item["whole"] = true;
        carried.push_back(std::move(item));
    }
    auto& notes = out["notes"] = nlohmann::ordered_json::array();
    for (const auto& n : plan.notes) notes.push_back(n);
    // Paths that are not valid UTF-8 are printed with a replacement character rather than failing.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kessa::sandbox
