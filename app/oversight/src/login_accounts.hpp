#pragma once
// Which account an agent's login file holds, so that a login a sandbox replaced can be told to
// hold another account than the user's earlier one. The account's text never leaves this process
// and is never shown or logged; tokens are not kept.
#include <filesystem>
#include <optional>
#include <string>

namespace kessa::app::oversight {

struct LoginFile;

// The known login file at `real` (a real path) in the home `home` (its real path); none for any
// other file.
const LoginFile* login_file_at(const std::filesystem::path& home, const std::filesystem::path& real);

// The account `file` holds as a login of that kind, read without following a link, 64 KB at the
// most; none where it cannot be read or has no such field.
std::optional<std::string> account_in(const LoginFile& login, const std::filesystem::path& file);

}  // namespace kessa::app::oversight
