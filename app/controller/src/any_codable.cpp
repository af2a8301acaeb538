/*
 * Wraps a JSON value so that its numbers are either signed integers or doubles. fromJson rebuilds
 * a parsed value recursively into that form, and the constructors build it directly. The accessors
 * can then copy parts of json_ without converting them again, while kind and equality rely on
 * there being no unsigned numbers.
 */
#include "kessa/app/controller/any_codable.hpp"

#include <limits>

namespace kessa::app::controller {

using base::json::Json;

AnyCodable::AnyCodable(bool value) : json_(value) {}
AnyCodable::AnyCodable(std::int64_t value) : json_(value) {}
AnyCodable::AnyCodable(double value) : json_(value) {}
AnyCodable::AnyCodable(std::string value) : json_(std::move(value)) {}

// Starting from an explicit array keeps an empty list an array; a default value would stay null.
AnyCodable::AnyCodable(Array items) : json_(Json::array()) {
    for (auto& item : items) json_.push_back(std::move(item.json_));
}

AnyCodable::AnyCodable(Object members) : json_(Json::object()) {
    for (auto& [key, value] : members) json_[key] = std::move(value.json_);
}

AnyCodable AnyCodable::fromJson(const Json& value) {
    AnyCodable out;
    switch (value.type()) {
        case Json::value_t::boolean: return AnyCodable(value.get<bool>());
        case Json::value_t::number_integer: return AnyCodable(value.get<std::int64_t>());
        // The parser stores non-negative integers as unsigned. Those up to 9223372036854775807
        // become signed, so 5 has the same kind whether parsed or built from an int64. Anything
        // larger becomes a double and may lose its lowest digits.
        case Json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return AnyCodable(static_cast<std::int64_t>(u));
            return AnyCodable(static_cast<double>(u));
        }
        case Json::value_t::number_float: return AnyCodable(value.get<double>());
        case Json::value_t::string: return AnyCodable(value.get<std::string>());
        case Json::value_t::array: {
            out.json_ = Json::array();
            for (const auto& item : value) out.json_.push_back(fromJson(item).json_);
            return out;
        }
        case Json::value_t::object: {
            out.json_ = Json::object();
            for (const auto& [key, item] : value.items()) out.json_[key] = fromJson(item).json_;
            return out;
        }
        default: return out;  // null, and kinds no JSON text has (binary, discarded)
    }
}

Json AnyCodable::toJson() const { return json_; }

// Has no unsigned case: such a value would be reported as null, so everything put into json_ must
// go through fromJson or a constructor first.
AnyCodable::Kind AnyCodable::kind() const {
    switch (json_.type()) {
        case Json::value_t::boolean: return Kind::boolean;
        case Json::value_t::number_integer: return Kind::integer;
        case Json::value_t::number_float: return Kind::real;
        case Json::value_t::string: return Kind::string;
        case Json::value_t::array: return Kind::array;
        case Json::value_t::object: return Kind::object;
        default: return Kind::null;
    }
}

AnyCodable::Array AnyCodable::items() const {
    Array out;
    for (const auto& item : json_) {
        AnyCodable a;
        a.json_ = item;
        out.push_back(std::move(a));
    }
    return out;
}

AnyCodable::Object AnyCodable::members() const {
    Object out;
    for (const auto& [key, item] : json_.items()) {
        AnyCodable a;
        a.json_ = item;
        out.emplace(key, std::move(a));
    }
    return out;
}

// Gives null for a missing key and for a value that is no object, so a caller can't tell these
// from a key that holds null.
AnyCodable AnyCodable::member(const std::string& key) const {
    AnyCodable out;
    if (!json_.is_object()) return out;
    if (auto it = json_.find(key); it != json_.end()) out.json_ = *it;
    return out;
}

// Kinds must match first, so the integer 1 differs from 1.0, although the JSON library's own
// comparison calls them equal. Arrays and objects recurse to apply the same rule at every depth:
// [1] differs from [1.0].
bool operator==(const AnyCodable& a, const AnyCodable& b) {
    const auto kind = a.kind();
    if (kind != b.kind()) return false;
    switch (kind) {
        case AnyCodable::Kind::array: {
            if (a.json_.size() != b.json_.size()) return false;
            for (std::size_t i = 0; i < a.json_.size(); ++i)
                if (!(AnyCodable::fromJson(a.json_[i]) == AnyCodable::fromJson(b.json_[i]))) return false;
            return true;
        }
        case AnyCodable::Kind::object: {
            if (a.json_.size() != b.json_.size()) return false;
            // The sizes are equal by now, so finding each key of one side in the other is enough.
            for (const auto& [key, item] : a.json_.items()) {
                auto other = b.json_.find(key);
                if (other == b.json_.end() || !(AnyCodable::fromJson(item) == AnyCodable::fromJson(*other)))
                    return false;
            }
            return true;
        }
        default: return a.json_ == b.json_;  // same kind: plain comparison of the payload
    }
}

}  // namespace kessa::app::controller
