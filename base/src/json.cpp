/*
 * Writes nlohmann values as JSON text, and parses text into a tree of Values that remember byte
 * offsets, so that a decoding error can be placed in its source. Parsing runs nlohmann's lexer
 * over a counting iterator; Builder receives the SAX events and reads the shared count to stamp
 * each value. The decode overloads and RecordReader then turn Values into C++ types, throwing
 * DecodeError with an offset on a mismatch. Document::error_at turns such an offset into a line
 * and column, which is right only for the document the Value came from.
 */
#include "kessa/base/json.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "kessa/base/utf8.hpp"

namespace kessa::base::json {

namespace {
constexpr auto kIndent = 2;
// The default handler of dump would throw on invalid UTF-8.
constexpr auto kLossy = nlohmann::json::error_handler_t::replace;
}  // namespace

// The same text as nlohmann's dump (indent, ": ", escapes, U+FFFD for invalid UTF-8), written
// several times faster: strings are copied in runs instead of byte by byte through its UTF-8
// decoder, which matters for files that hold megabytes of terminal text.
namespace {
// The bytes a JSON string cannot hold as they are: control characters, quote and backslash.
constexpr auto kEscaped = [] {
    // Bytes from 0x80 up stay false, so multi-byte characters are copied within a run.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

// A negative indent means compact output, without line breaks or a space after the colon. Members
// come out in the order in which J iterates them.
template <class J>
class Writer {
public:
    explicit Writer(int indent) : indent_(indent) {}

    std::string text(const J& v) {
        write(v, 0);
        // Moves the buffer out, so a Writer serves for one value.
        return std::move(out_);
    }

private:
    // Recurses once per nesting level, so the call stack limits how deep a value can be.
    void write(const J& v, int depth) {
        if (v.is_object()) {
            container('{', '}', v.empty(), depth, [&] {
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    // Members sit one level further in than the brackets, which container() places
                    // at depth.
                    separator(first, depth + 1);
                    string(it.key());
                    out_ += indent_ < 0 ? ":" : ": ";
                    write(it.value(), depth + 1);
                }
            });
        } else if (v.is_array()) {
            container('[', ']', v.empty(), depth, [&] {
                bool first = true;
                for (const J& item : v) {
                    separator(first, depth + 1);
                    write(item, depth + 1);
                }
            });
        } else if (v.is_string()) {
            string(v.template get_ref<const std::string&>());
        } else {
            // Numbers, booleans and null hold no text to scan, so nlohmann formats them, and its
            // number format is kept. NaN and infinity come out as null.
            out_ += v.dump(-1, ' ', false, kLossy);
        }
    }

    template <class Body>
    void container(char open, char close, bool empty, int depth, const Body& body) {
        out_ += open;
        // An empty container stays "{}" or "[]" on one line, even when indenting.
        if (!empty) {
            body();
            if (indent_ >= 0) line(depth);
        }
        out_ += close;
    }

    // Runs before each item, so no comma follows the last one; the flag belongs to the caller's
    // loop, one per container.
    void separator(bool& first, int depth) {
        if (!first) out_ += ',';
        first = false;
        if (indent_ >= 0) line(depth);
    }

    void line(int depth) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth * indent_), ' ');
    }

    void string(const std::string& s) {
        // Has to come before the run copy below, which passes bytes from 0x80 up without looking
        // at them.
        if (!is_valid_utf8(s)) {
            out_ += J(s).dump(-1, ' ', false, kLossy);  // its replacement rules, exactly
            return;
        }
        out_ += '"';
        const char* p = s.data();
        const char* end = p + s.size();
        while (p < end) {
            const char* run = p;
            while (p < end && !kEscaped[static_cast<unsigned char>(*p)]) ++p;
            out_.append(run, p);
            if (p == end) break;
            // Steps past the escaped byte, so the next run starts after it.
            const char c = *p++;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default: out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c)); break;
            }
        }
        out_ += '"';
    }

    int indent_;
    std::string out_;
};
}  // namespace

std::string pretty(const Json& v) { return Writer<Json>(kIndent).text(v); }
std::string pretty(const OrderedJson& v) { return Writer<OrderedJson>(kIndent).text(v); }
std::string compact(const Json& v) { return Writer<Json>(-1).text(v); }
std::string compact(const OrderedJson& v) { return Writer<OrderedJson>(-1).text(v); }
// Gives a JSON string literal with its quotes: a"b becomes "a\"b".
std::string quote(std::string_view text) { return compact(Json(to_utf8_lossy(text))); }

// The base class is initialised first, so the full message is formatted before the description is
// moved from. The bare description is kept beside it, without the position.
Error::Error(std::string description, std::size_t line, std::size_t column)
    : std::runtime_error(fmt::format("{} at line {} column {}", description, line, column)),
      description_(std::move(description)),
      line_(line),
      column_(column) {}

// Searches in document order, so the first of several equal keys is found; null means the key is
// absent.
const Value* Value::find(std::string_view key) const {
    for (const auto& m : members_)
        if (m.key == key) return &m.value;
    return nullptr;
}

Json Value::to_json() const {
    switch (kind_) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return b_;
        case Kind::Int: return i_;
        case Kind::Uint: return u_;
        case Kind::Float: return f_;
        case Kind::String: return s_;
        case Kind::Array: {
            Json a = Json::array();
            for (const auto& item : items_) a.push_back(item.to_json());
            return a;
        }
        case Kind::Object: {
            Json o = Json::object();
            // A repeated key overwrites the earlier one here, so the last value wins, unlike in
            // find().
            for (const auto& m : members_) o[m.key] = m.value.to_json();
            return o;
        }
    }
    return nullptr;
}

// Builds Values from nlohmann's SAX events. The input iterator counts the bytes the lexer has
// consumed, which gives every value its position.
class Builder {
public:
    // The count stays with the caller and changes while the parse runs. The text must be the very
    // bytes being counted, as number_end() uses the count as an index into it.
    Builder(std::string_view text, const std::size_t* consumed, std::size_t max_depth)
        : text_(text), consumed_(consumed), max_depth_(max_depth) {}

    // The lexer knows a literal is over at its last letter, so the count needs no correction; the
    // same holds for strings and brackets. A scalar's offset is therefore the byte just past it,
    // not its start.
    bool null() { return scalar(Value::Kind::Null, *consumed_); }
    bool boolean(bool b) {
        Value& v = place(Value::Kind::Bool, *consumed_);
        v.b_ = b;
        return true;
    }
    bool number_integer(std::int64_t n) {
        // Keeps Int for negative numbers alone, which decode_integer relies on. "-0" arrives here
        // as 0 and becomes Uint, so it still fits an unsigned field.
        Value& v = place(n < 0 ? Value::Kind::Int : Value::Kind::Uint, number_end());
        v.i_ = n;
        v.u_ = static_cast<std::uint64_t>(n);
        return true;
    }
    bool number_unsigned(std::uint64_t n) {
        Value& v = place(Value::Kind::Uint, number_end());
        v.u_ = n;
        return true;
    }
    // An integer too large for 64 bits also arrives here as a double, so an integer field reports
    // it as a wrong type rather than as out of range.
    bool number_float(double f, const std::string&) {
        Value& v = place(Value::Kind::Float, number_end());
        v.f_ = f;
        return true;
    }
    bool string(std::string& s) {
        Value& v = place(Value::Kind::String, *consumed_);
        v.s_ = std::move(s);
        return true;
    }
    // JSON text has no binary values; false would stop the parse.
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // The key comes in an event of its own and waits here for its value. place() uses it up when
    // the value begins, before a nested object can report a key that overwrites it.
    bool key(std::string& k) {
        pending_key_ = std::move(k);
        pending_key_offset_ = *consumed_;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
        // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
        // syntax error while parsing value - invalid literal; last read: '...'". Keep the middle:
        // the bytes read may be a secret (a token line), and the position is added in our form.
        std::string what = ex.what();
        auto colon = what.find(": ");
        if (colon != std::string::npos) what.erase(0, colon + 2);
        auto last = what.find("; last read:");
        if (last != std::string::npos) what.erase(last);
        error_ = what;
        error_offset_ = std::min(position, text_.size());
        return false;
    }

    std::shared_ptr<Value> root;
    std::optional<std::string> error_;
    std::size_t error_offset_ = 0;

private:
    // The lexer reads one byte past a number before it knows the number ended.
    std::size_t number_end() const {
        std::size_t n = *consumed_;
        auto in_number = [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        };
        // In "[12]" the lexer has taken 4 bytes when it reports 12; byte 3 is "]", so the end is
        // 3. A number that ends the text has nothing after it, and the count stands.
        if (n > 0 && n <= text_.size() && !in_number(text_[n - 1])) --n;
        return n;
    }
    bool scalar(Value::Kind kind, std::size_t offset) {
        place(kind, offset);
        return true;
    }
    // Creates the value where the parse stands: as the root, as the next array item, or as the
    // next member under the pending key. The reference holds until a sibling is added.
    Value& place(Value::Kind kind, std::size_t offset) {
        Value* slot;
        if (stack_.empty()) {
            root = std::make_shared<Value>();
            slot = root.get();
        } else if (stack_.back()->kind_ == Value::Kind::Array) {
            slot = &stack_.back()->items_.emplace_back();
        } else {
            auto& m = stack_.back()->members_.emplace_back();
            m.key = std::move(pending_key_);
            m.key_offset = pending_key_offset_;
            slot = &m.value;
        }
        slot->kind_ = kind;
        slot->offset_ = offset;
        // Final for a scalar; close() moves it past the closing bracket of a container.
        slot->end_offset_ = offset;
        return *slot;
    }
    bool open(Value::Kind kind) {
        // Counts open containers, not scalars: with a limit of 2, "[[1]]" parses and the third
        // bracket of "[[[" fails, before a Value is made for it.
        if (stack_.size() + 1 > max_depth_) {
            error_ = "recursion limit exceeded";
            error_offset_ = *consumed_;
            return false;
        }
        // The pointer stays good while it is on the stack: the parent's vector gets its next
        // element only after this container has been closed and popped.
        stack_.push_back(&place(kind, *consumed_));
        return true;
    }
    bool close() {
        stack_.back()->end_offset_ = *consumed_;
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const std::size_t* consumed_;
    std::size_t max_depth_;
    std::vector<Value*> stack_;  // containers being filled; children vectors only grow at the back
    std::string pending_key_;
    std::size_t pending_key_offset_ = 0;
};

namespace {

// A byte iterator that tells how many bytes were taken through it.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Both ends of the range get the same counter, but only an increment writes to it.
    CountingIterator(const char* p, const char* begin, std::size_t* consumed)
        : p_(p), begin_(begin), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        // The count is worked out from the pointers instead of being added up, so advancing a copy
        // of the iterator cannot count a byte twice.
        ++p_;
        *consumed_ = static_cast<std::size_t>(p_ - begin_);
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char* begin_;
    std::size_t* consumed_;
};

}  // namespace

// The text is copied first because the builder, the iterators and later error_at() all refer to
// the document's own copy. Failure throws Error, so a partly built tree does not get out.
Document Document::parse(std::string_view text, std::size_t max_depth) {
    Document doc;
    doc.text_ = std::string(text);
    std::size_t consumed = 0;
    const char* b = doc.text_.data();
    Builder builder(doc.text_, &consumed, max_depth);
    // Parsing is strict by default: anything but whitespace after the root value is an error.
    bool ok = nlohmann::json::sax_parse(CountingIterator(b, b, &consumed),
                                        CountingIterator(b + doc.text_.size(), b, &consumed), &builder);
    if (!ok || !builder.root) {
        throw doc.error_at(builder.error_.value_or("EOF while parsing a value"), builder.error_offset_);
    }
    doc.root_ = std::move(builder.root);
    return doc;
}

Error Document::error_at(std::string description, std::size_t offset) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error(std::move(description), line, offset - line_start);
}

// Names a value for an error message. Scalars include their content, so whatever the document held
// at that place appears in the message; containers give just their kind.
std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
        case Value::Kind::Int: return fmt::format("integer `{}`", v.as_int());
        case Value::Kind::Uint: return fmt::format("integer `{}`", v.as_uint());
        // Written as JSON, so 1.0 keeps its ".0" and does not look like an integer.
        case Value::Kind::Float: return fmt::format("floating point `{}`", compact(Json(v.as_float())));
        case Value::Kind::String: return "string " + quote(v.as_string());
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return "value";
}

// This and the other fail functions throw on every path; the decoders depend on it and carry on
// after the call as if their check had held.
void fail_invalid_type(const Value& v, std::string_view expected) {
    throw DecodeError(fmt::format("invalid type: {}, expected {}", describe(v), expected), v.offset());
}

void fail_invalid_value(const Value& v, std::string_view expected) {
    throw DecodeError(fmt::format("invalid value: {}, expected {}", describe(v), expected), v.offset());
}

// Points at the end of the value, where the number of items is known.
void fail_invalid_length(const Value& v, std::size_t length, std::string_view expected) {
    throw DecodeError(fmt::format("invalid length {}, expected {}", length, expected), v.end_offset());
}

// The value must be a string, since the message quotes it; decode_variant checks that first.
void fail_unknown_variant(const Value& v, std::span<const std::string_view> variants) {
    std::string expected;
    if (variants.empty()) {
        expected = "there are no variants";
    } else if (variants.size() == 1) {
        expected = fmt::format("expected `{}`", variants[0]);
    } else if (variants.size() == 2) {
        expected = fmt::format("expected `{}` or `{}`", variants[0], variants[1]);
    } else {
        expected = "expected one of ";
        for (std::size_t i = 0; i < variants.size(); ++i)
            expected += fmt::format("{}`{}`", i ? ", " : "", variants[i]);
    }
    throw DecodeError(fmt::format("unknown variant `{}`, {}", v.as_string(), expected), v.offset());
}

// Like the other decoders for single values, assigns only after its checks, so a failure leaves
// the old value in out.
void decode(const Value& v, bool& out) {
    if (v.kind() != Value::Kind::Bool) fail_invalid_type(v, "a boolean");
    out = v.as_bool();
}

void decode(const Value& v, std::string& out) {
    if (!v.is_string()) fail_invalid_type(v, "a string");
    out = v.as_string();
}

// Integers are welcome too, though beyond 2^53 they may be rounded.
void decode(const Value& v, double& out) {
    switch (v.kind()) {
        case Value::Kind::Float: out = v.as_float(); return;
        case Value::Kind::Int: out = static_cast<double>(v.as_int()); return;
        case Value::Kind::Uint: out = static_cast<double>(v.as_uint()); return;
        default: fail_invalid_type(v, "f64");
    }
}

namespace {

// Tells two failures apart: a number outside the range of T is an invalid value, anything that is
// not an integer an invalid type. A float is refused even when whole, so 1.0 does not decode as 1.
template <class T>
void decode_integer(const Value& v, T& out, std::string_view name) {
    if (v.kind() == Value::Kind::Uint) {
        // Compared at 64 bits, before narrowing: 256 for a u8 is refused instead of wrapping to 0.
        if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail_invalid_value(v, name);
        out = static_cast<T>(v.as_uint());
    } else if (v.kind() == Value::Kind::Int) {
        // Int from the parser means negative, which no unsigned type can hold.
        if constexpr (std::is_unsigned_v<T>) {
            fail_invalid_value(v, name);
        } else {
            // The upper bound needs no test here, as a negative number cannot exceed it.
            if (v.as_int() < static_cast<std::int64_t>(std::numeric_limits<T>::min())) fail_invalid_value(v, name);
            out = static_cast<T>(v.as_int());
        }
    } else {
        fail_invalid_type(v, name);
    }
}

}  // namespace

void decode(const Value& v, std::uint8_t& out) { decode_integer(v, out, "u8"); }
void decode(const Value& v, std::uint16_t& out) { decode_integer(v, out, "u16"); }
void decode(const Value& v, std::uint32_t& out) { decode_integer(v, out, "u32"); }
void decode(const Value& v, std::uint64_t& out) { decode_integer(v, out, "u64"); }
void decode(const Value& v, std::int32_t& out) { decode_integer(v, out, "i32"); }
void decode(const Value& v, std::int64_t& out) { decode_integer(v, out, "i64"); }

void decode(const Value& v, Json& out) { out = v.to_json(); }

void decode(const Value& v, Uuid& out) {
    if (!v.is_string()) fail_invalid_type(v, "a formatted UUID string");
    auto parsed = Uuid::parse(v.as_string());
    // Passes on the UUID parser's own message, whereas a bad timestamp below gets the general
    // "invalid value" text.
    if (!parsed) throw DecodeError(parsed.error(), v.offset());
    out = *parsed;
}

void decode(const Value& v, Timestamp& out) {
    static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
    if (!v.is_string()) fail_invalid_type(v, kExpected);
    auto parsed = parse_rfc3339(v.as_string());
    if (!parsed) fail_invalid_value(v, kExpected);
    out = *parsed;
}

// Returns the position in names, so the order of that list gives the result its meaning. Matching
// is exact, including case.
std::size_t decode_variant(const Value& v, std::span<const std::string_view> names) {
    if (!v.is_string()) fail_invalid_type(v, "variant identifier");
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == v.as_string()) return i;
    fail_unknown_variant(v, names);
}

// A record may be written as an object, matched by key, or as an array, matched by the order of
// fields_. Reordering the fields therefore changes what the array form means.
void RecordReader::read(const Value& v) {
    if (v.is_array()) {
        read_array(v);
        return;
    }
    read_object(v, fmt::format("struct {}", name_));
}

// Fields are read in the order of the document, then the absent ones are dealt with. Keys that
// match no field are ignored, even when repeated. An error midway leaves the fields already read
// as they are.
void RecordReader::read_object(const Value& v, std::string_view expected) {
    if (!v.is_object()) fail_invalid_type(v, expected);
    // Serves twice: to catch a repeated field and to find the absent ones afterwards.
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& m : v.members()) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key != m.key) continue;
            if (seen[i]) throw DecodeError(fmt::format("duplicate field `{}`", m.key), m.key_offset);
            seen[i] = true;
            fields_[i].read(m.value);
            break;
        }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (seen[i]) continue;
        switch (fields_[i].mode) {
            case Mode::Required:
                // There is no member to point at, so the error is placed at the end of the object.
                throw DecodeError(fmt::format("missing field `{}`", fields_[i].key), v.end_offset());
            case Mode::Optional: {
                static const Value kNull;
                // The field's own reader decides what absence means, by being given this shared
                // default Value; a Defaulted field is left untouched.
                fields_[i].read(kNull);
                break;
            }
            case Mode::Defaulted: break;
        }
    }
}

// Stricter than the object form: an absent Optional field is an error here, and only Defaulted
// ones may be left off the end.
void RecordReader::read_array(const Value& v) {
    const auto& items = v.items();
    std::string expected = fmt::format("struct {} with {} elements", name_, fields_.size());
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i < items.size()) {
            fields_[i].read(items[i]);
        } else if (fields_[i].mode != Mode::Defaulted) {
            fail_invalid_length(v, i, expected);
        }
    }
    // Checked last, so surplus items are reported only after every field has been read.
    if (items.size() > fields_.size()) fail_invalid_length(v, items.size(), expected);
}

}  // namespace kessa::base::json
