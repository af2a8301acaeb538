#pragma once
// AnyCodable: one JSON value of the control protocol, with numbers in two kinds only: an integer
// that fits int64 is `int`, every other number is `double`. Reading never fails.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kessa/base/json.hpp"

namespace kessa::app::controller {

class AnyCodable {
public:
    enum class Kind { boolean, integer, real, string, array, object, null };
    using Array = std::vector<AnyCodable>;
    using Object = std::map<std::string, AnyCodable>;

    AnyCodable() = default;  // null
    AnyCodable(bool value);
    AnyCodable(std::int64_t value);
    AnyCodable(int value) : AnyCodable(static_cast<std::int64_t>(value)) {}
    AnyCodable(double value);
    AnyCodable(std::string value);
    AnyCodable(const char* value) : AnyCodable(std::string(value)) {}
    AnyCodable(Array items);
    AnyCodable(Object members);

    // Any JSON value; an unsigned integer past int64 becomes a double.
    static AnyCodable fromJson(const base::json::Json& value);
    base::json::Json toJson() const;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }
    // Each is valid only for its own kind.
    bool asBool() const { return json_.get<bool>(); }
    std::int64_t asInt() const { return json_.get<std::int64_t>(); }
    double asDouble() const { return json_.get<double>(); }
    const std::string& asString() const { return json_.get_ref<const std::string&>(); }
    Array items() const;
    Object members() const;
    // The member `key` of an object; null for a missing member or when this is no object.
    AnyCodable member(const std::string& key) const;

    // Same kind and equal payloads; doubles by value, so 1 and 1.0 differ.
    friend bool operator==(const AnyCodable& a, const AnyCodable& b);

private:
    base::json::Json json_;  // numbers held only as number_integer or number_float
};

}  // namespace kessa::app::controller
