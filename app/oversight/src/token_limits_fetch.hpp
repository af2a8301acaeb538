#pragma once
// What a limits refresh found on its worker, handed whole to the main loop. The token stays on
// the worker: only the plan and the reply travel.
#include <optional>
#include <string>

#include "kessa/app/oversight/token_limits.hpp"

namespace kessa::app::oversight {

struct TokenLimitsFetch {
    bool keychainAsked = false;                 // the keychain was read and found nothing
    bool credentialsFound = false;              // a source gave an object with a text "accessToken"
    std::string subscription;                   // the stored "subscriptionType" as logged, or "nil"
    limits::Plan plan;
    limits::UsageReply reply;
};

}  // namespace kessa::app::oversight
