#pragma once
// What of a request that failed to decode may reach a log.
#include <string>

#include "kessa/base/json.hpp"

namespace kessa::ipc {

// The decoding failure with every value of the request replaced by "...", and where it happened:
// a line may be a secret (a token sent to a server that does not ask for one), so its bytes never
// reach a log.
std::string redacted(const base::json::Error& error);

}  // namespace kessa::ipc
