#pragma once
// The JSON layer: nlohmann/json for writing and for values of any shape, plus a strict typed
// reader that keeps what the DOM loses (repeated keys, member order, positions) so records can
// fail with exact messages: "missing field `x` at line 3 column 1".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kessa/base/time.hpp"
#include "kessa/base/uuid.hpp"

namespace kessa::base::json {

using Json = nlohmann::json;                 // objects keep their members in ascending byte order
using OrderedJson = nlohmann::ordered_json;  // objects keep the order the members were added in

// Two-space indent, ": " between key and value, "[]" and "{}" when empty, no final line feed.
std::string pretty(const Json& v);
std::string pretty(const OrderedJson& v);
// No white space at all: protocol lines and hashed records.
std::string compact(const Json& v);
std::string compact(const OrderedJson& v);
// A JSON string literal for `text` (invalid UTF-8 replaced by U+FFFD).
std::string quote(std::string_view text);

// A read failure: the reader's text followed by " at line {line} column {column}".
class Error : public std::runtime_error {
public:
    Error(std::string description, std::size_t line, std::size_t column);
    const std::string& description() const { return description_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::string description_;
    std::size_t line_, column_;
};

// One parsed value. Objects keep every member in document order, repeated keys included.
class Value {
public:
    enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
    struct Member;

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }
    bool is_integer() const { return kind_ == Kind::Int || kind_ == Kind::Uint; }

    bool as_bool() const { return b_; }
    std::int64_t as_int() const { return i_; }  // Kind::Int: negative integers
    std::uint64_t as_uint() const { return u_; }
    double as_float() const { return f_; }
    const std::string& as_string() const { return s_; }
    const std::vector<Value>& items() const { return items_; }
    const std::vector<Member>& members() const { return members_; }
    // First member named `key`, or null.
    const Value* find(std::string_view key) const;

    // The value as a DOM; of repeated keys the last one wins.
    Json to_json() const;

    // Byte offset used for positions: just past a scalar, just past a container's opening bracket.
    std::size_t offset() const { return offset_; }
    // Just past a container's closing bracket.
    std::size_t end_offset() const { return end_offset_; }

private:
    friend class Builder;
    Kind kind_ = Kind::Null;
    bool b_ = false;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double f_ = 0;
    std::string s_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    std::size_t offset_ = 0, end_offset_ = 0;
};

struct Value::Member {
    std::string key;
    std::size_t key_offset;  // just past the key's closing quote
    Value value;
};

// A failure found while decoding a parsed value; turned into an Error with a position.
class DecodeError : public std::runtime_error {
public:
    DecodeError(std::string description, std::size_t offset)
        : std::runtime_error(description), offset_(offset) {}
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// A parsed text; keeps the text to turn offsets into lines and columns.
class Document {
public:
    // Parses exactly one JSON value, white space around it allowed; nesting deeper than
    // `max_depth` arrays and objects fails with "recursion limit exceeded".
    static Document parse(std::string_view text, std::size_t max_depth = 128);

    const Value& root() const { return *root_; }
    Error error_at(std::string description, std::size_t offset) const;
    Error error(const DecodeError& e) const { return error_at(e.what(), e.offset()); }

private:
    std::string text_;
    std::shared_ptr<Value> root_;
};

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);
[[noreturn]] void fail_invalid_type(const Value& v, std::string_view expected);
[[noreturn]] void fail_invalid_value(const Value& v, std::string_view expected);
[[noreturn]] void fail_invalid_length(const Value& v, std::size_t length, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`"
[[noreturn]] void fail_unknown_variant(const Value& v, std::span<const std::string_view> variants);

// Decoders of the built-in kinds. Records add `decode(const Value&, Record&)` in their own
// namespace; the templates below find them by argument-dependent lookup.
void decode(const Value& v, bool& out);
void decode(const Value& v, std::string& out);
void decode(const Value& v, double& out);
void decode(const Value& v, std::uint8_t& out);
void decode(const Value& v, std::uint16_t& out);
void decode(const Value& v, std::uint32_t& out);
void decode(const Value& v, std::uint64_t& out);
void decode(const Value& v, std::int32_t& out);
void decode(const Value& v, std::int64_t& out);
void decode(const Value& v, Json& out);         // any value
void decode(const Value& v, Uuid& out);         // "a formatted UUID string"
void decode(const Value& v, Timestamp& out);    // "an RFC 3339 formatted date and time string"

template <class T>
void decode(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    T inner{};
    decode(v, inner);
    out = std::move(inner);
}

template <class T>
void decode(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
        T element{};
        decode(item, element);
        out.push_back(std::move(element));
    }
}

// A map from text; a repeated key keeps its last value.
template <class T>
void decode(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) fail_invalid_type(v, "a map");
    out.clear();
    for (const auto& m : v.members()) {
        T element{};
        decode(m.value, element);
        out[m.key] = std::move(element);
    }
}

// An enumeration written as one of the given texts; `names[i]` is the text of value i.
std::size_t decode_variant(const Value& v, std::span<const std::string_view> names);

// Reads one record from its object form (keys in any order, unknown keys skipped, a repeated key
// fails) or its array form (values in declaration order). Register the fields in declaration
// order, then call read().
class RecordReader {
public:
    explicit RecordReader(std::string_view name) : name_(name) {}

    // Must be present (in both forms).
    template <class T>
    RecordReader& required(std::string_view key, T& out) {
        return add(key, Mode::Required, [&out](const Value& v) { decode(v, out); });
    }
    // Missing or null gives none; in the array form it must be present.
    template <class T>
    RecordReader& optional(std::string_view key, std::optional<T>& out) {
        return add(key, Mode::Optional, [&out](const Value& v) { decode(v, out); });
    }
    // Missing keeps `out` as it is, also at the end of the array form.
    template <class T>
    RecordReader& defaulted(std::string_view key, T& out) {
        return add(key, Mode::Defaulted, [&out](const Value& v) { decode(v, out); });
    }
    // A field read by a custom function.
    RecordReader& custom(std::string_view key, bool required, std::function<void(const Value&)> read) {
        return add(key, required ? Mode::Required : Mode::Defaulted, std::move(read));
    }

    // Expected text in type errors: "struct {name}".
    void read(const Value& v);
    // Reads the object form only; `expected` names what a non-object is refused as.
    void read_object(const Value& v, std::string_view expected);

private:
    enum class Mode { Required, Optional, Defaulted };
    struct Field {
        std::string_view key;
        Mode mode;
        std::function<void(const Value&)> read;
    };
    RecordReader& add(std::string_view key, Mode mode, std::function<void(const Value&)> read) {
        fields_.push_back(Field{key, mode, std::move(read)});
        return *this;
    }
    void read_array(const Value& v);

    std::string_view name_;
    std::vector<Field> fields_;
};

// Parses `text` and decodes one T from it; failures throw Error with the position.
template <class T>
T from_text(std::string_view text) {
    Document doc = Document::parse(text);
    try {
        T out{};
        decode(doc.root(), out);
        return out;
    } catch (const DecodeError& e) {
        throw doc.error(e);
    }
}

}  // namespace kessa::base::json
