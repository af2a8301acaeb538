#pragma once
// The reader's description of why `text` is not a T (without the position), or "ok".
#include <string>
#include <string_view>

#include "kessa/base/json.hpp"

namespace testing_support {

template <class T>
std::string read_error(std::string_view text) {
    try {
        kessa::base::json::from_text<T>(text);
        return "ok";
    } catch (const kessa::base::json::Error& e) {
        return e.description();
    }
}

}  // namespace testing_support
