#include "login_accounts.hpp"

#include <array>
#include <string_view>

#include <fcntl.h>

#include "kessa/base/base64.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::oversight {

namespace fs = std::filesystem;
using base::json::Json;

struct LoginFile {
    enum class Holds {
        member,     // a text member of the object `holder`
        tokenClaim  // a claim of the JSON web token in the text member `holder`
    };
    const char* path;  // in the home
    Holds holds;
    const char* holder;
    std::array<const char*, 2> names;  // the first one present counts
};

namespace {

// claude's ~/.claude/.credentials.json holds tokens but names no account: not listed, so a
// replaced claude login gives no warning either way.
constexpr std::array<LoginFile, 2> kLoginFiles{{
    {".codex/auth.json", LoginFile::Holds::member, "tokens", {"account_id", nullptr}},
    {".gemini/oauth_creds.json", LoginFile::Holds::tokenClaim, "id_token", {"sub", "email"}},
}};

constexpr std::size_t kMostLoginBytes = 64 * 1024;

std::optional<std::string> firstText(const Json& object, const std::array<const char*, 2>& names) {
    if (!object.is_object()) return std::nullopt;
    for (const char* name : names) {
        if (!name) continue;
        const auto found = object.find(name);
        if (found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
            return found->get<std::string>();
    }
    return std::nullopt;
}

// The payload of a JSON web token ("header.payload.signature", base64url without padding).
Json tokenPayload(std::string_view token) {
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos) return Json();
    std::string text(token.substr(first + 1, second - first - 1));
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    text.append((4 - text.size() % 4) % 4, '=');
    auto bytes = base::base64_decode(text);
    if (!bytes) return Json();
    return Json::parse(*bytes, nullptr, false);
}

}  // namespace

const LoginFile* login_file_at(const fs::path& home, const fs::path& real) {
    if (home.empty()) return nullptr;
    for (const LoginFile& login : kLoginFiles)
        if ((home / login.path).lexically_normal() == real.lexically_normal()) return &login;
    return nullptr;
}

std::optional<std::string> account_in(const LoginFile& login, const fs::path& file) {
    // No link at any part: the file the list names, not one a link there leads to.
    const base::Fd top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fs::path relative = file.lexically_normal().relative_path();
    if (!top.valid() || !file.is_absolute() || relative.empty()) return std::nullopt;
    auto text = base::read_regular_file_beneath(top.get(), relative, kMostLoginBytes);
    if (!text) return std::nullopt;
    const Json json = Json::parse(*text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto holder = json.find(login.holder);
    if (holder == json.end()) return std::nullopt;
    switch (login.holds) {
    case LoginFile::Holds::member: return firstText(*holder, login.names);
    case LoginFile::Holds::tokenClaim:
        if (!holder->is_string()) return std::nullopt;
        return firstText(tokenPayload(holder->get_ref<const std::string&>()), login.names);
    }
    return std::nullopt;
}

}  // namespace kessa::app::oversight
