#pragma once
// What of a request that failed to decode may reach a log.
#include <string>
#include <string_view>

#include "kessa/base/json.hpp"

namespace kessa::ipc {

// The decoding failure with every value of the request replaced by "...", and where it happened:
// a line may be a secret (a token sent to a server that does not ask for one), so its bytes never
// reach a log.
std::string redacted(const base::json::Error& error);

// A request's method as a log line may show it: a method of the table quoted with escapes, any
// other text (a token sent by mistake, a forged record) as "<unknown method>".
std::string method_for_log(std::string_view method);

}  // namespace kessa::ipc
