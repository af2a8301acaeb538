/*
 * Checks typed decoding of JSON, the exact texts of its errors, and the writers' output. Two
 * sample records, one nested in the other, are read through from_text, which reaches the decode
 * overloads below; read_error turns a failure into its message so that a table can compare texts.
 * Document::parse, decode_variant and to_json are then called directly. The writers pretty and
 * compact are compared both with fixed strings and with nlohmann's dump on generated values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "kessa/base/json.hpp"

using namespace kessa::base;
using namespace kessa::base::json;

namespace {

struct Inner {
    std::string name;
    std::optional<std::uint32_t> count;
    // Stays true when the input leaves the field out, because a defaulted field keeps the value it
    // had before reading.
    bool flag = true;
};

// The order of the chained calls is part of the format: it gives the positions in the array form,
// so `["n", 1]` fills name and then count. Moving a call changes which inputs decode.
void decode(const Value& v, Inner& out) {
    RecordReader("Inner").required("name", out.name).optional("count", out.count).defaulted("flag", out.flag).read(v);
}

struct Outer {
    std::uint32_t version = 0;
    std::vector<Inner> items;
    std::optional<Uuid> id;
};

void decode(const Value& v, Outer& out) {
    // Missing fields are reported in this order too: `{}` names version, not items.
    RecordReader("Outer").required("version", out.version).required("items", out.items).optional("id", out.id).read(v);
}

// The message of the failure, or "ok".
template <class T>
std::string read_error(std::string_view text) {
    try {
        from_text<T>(text);
        return "ok";
    } catch (const Error& e) {
        // This text includes the ` at line L column C` suffix, which description() leaves out.
        return e.what();
    }
}

}  // namespace

TEST(JsonReader, RecordRules) {
    // Columns count from 1 and give the last character of the token at which the fault is noticed.
    // In `{"version":-1` the number fills columns 12 and 13, so 13 is reported. A missing field is
    // noticed at the closing brace, and a repeated one at the closing quote of its second key,
    // column 33.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"version":1,"items":[]})", "ok"},
        {R"({"items":[],"version":1,"unknown":{"deep":[1,2]}})", "ok"},
        {R"({"version":1})", "missing field `items` at line 1 column 13"},
        {R"({})", "missing field `version` at line 1 column 2"},
        {R"({"version":1,"items":[],"version":2})", "duplicate field `version` at line 1 column 33"},
        {R"({"version":-1,"items":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version":1.5,"items":[]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        {R"({"version":4294967296,"items":[]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"version":"1","items":[]})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
        {R"({"version":1,"items":{}})", "invalid type: map, expected a sequence at line 1 column 22"},
        {R"({"version":1,"items":[{"count":null}]})", "missing field `name` at line 1 column 36"},
        {R"({"version":1,"items":[{"name":null}]})", "invalid type: null, expected a string at line 1 column 34"},
        {R"({"version":1,"items":[],"id":"nope"})",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1 at line 1 column 35"},
        {R"({"version":1,"items":[],"id":7})", "invalid type: integer `7`, expected a formatted UUID string at line 1 column 30"},
        {R"([1,[],null])", "ok"},
        {R"([1,[]])", "invalid length 2, expected struct Outer with 3 elements at line 1 column 6"},
        {R"([1])", "invalid length 1, expected struct Outer with 3 elements at line 1 column 3"},
        {R"([1,[],null,4])", "invalid length 4, expected struct Outer with 3 elements at line 1 column 13"},
        {R"("x")", "invalid type: string \"x\", expected struct Outer at line 1 column 3"},
        {"{\"version\":1,\n \"items\":[]}\n  ", "ok"},
        {"{\"version\":1,\n \"items\":[]}x", "syntax error while parsing value - invalid literal at line 2 column 13"},
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Outer>(c.text), c.expected) << c.text;
}

TEST(JsonReader, OptionalDefaultedAndArrayForm) {
    auto a = from_text<Outer>(R"({"version":7,"items":[{"name":"a","flag":false},{"name":"b","count":3}]})");
    EXPECT_EQ(a.version, 7u);
    ASSERT_EQ(a.items.size(), 2u);
    EXPECT_FALSE(a.items[0].flag);
    EXPECT_FALSE(a.items[0].count.has_value());
    EXPECT_TRUE(a.items[1].flag);  // missing: default kept
    EXPECT_EQ(a.items[1].count, 3u);
    EXPECT_FALSE(a.id.has_value());
    // Array form: the defaulted last field may be left out, the optional one may not.
    EXPECT_EQ(read_error<Inner>(R"(["n", 1])"), "ok");
    EXPECT_EQ(read_error<Inner>(R"(["n"])"), "invalid length 1, expected struct Inner with 3 elements at line 1 column 5");
}

TEST(JsonReader, NestingLimit) {
    // Puts depth opening brackets before as many closing ones; nested(2) is `[[]]`.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(Document::parse(nested(128)));
    try {
        Document::parse(nested(129));
        FAIL() << "129 levels must fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.description(), "recursion limit exceeded");
        // The fault is placed at the bracket that opens level 129, so the column equals the depth.
        EXPECT_EQ(e.column(), 129u);
    }
}

TEST(JsonReader, VariantsAndValues) {
    static constexpr std::string_view kNames[] = {"horizontal", "vertical"};
    auto doc = Document::parse(R"(["vertical","diagonal",3])");
    // The result is an index into kNames, so the order of the names matters: `vertical` gives 1.
    EXPECT_EQ(decode_variant(doc.root().items()[0], kNames), 1u);
    try {
        decode_variant(doc.root().items()[1], kNames);
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "unknown variant `diagonal`, expected `horizontal` or `vertical`");
    }
    // Repeated keys inside a free-form value: the last one wins, like a map.
    auto any = Document::parse(R"({"b":1,"a":{"x":1,"x":2}})").root().to_json();
    // The keys come out sorted, a before b, though the input had them the other way round.
    EXPECT_EQ(compact(any), R"({"a":{"x":2},"b":1})");
}

// The writers give nlohmann's own text, byte for byte, for values of every kind: random nesting,
// numbers, and strings of random bytes (control characters, quotes, valid and broken UTF-8).
TEST(JsonWriter, AgreesWithTheLibrarysOwnDump) {
    // The fixed seed makes a run repeatable, so a mismatch can be reproduced.
    std::mt19937 random(17);
    // The NUL piece is built by count because a string made from the literal "\0" would be empty.
    // The broken pieces are a stray byte, cut sequences, a surrogate, an overlong form and a code
    // point above U+10FFFF.
    const std::vector<std::string> pieces{"a", "\"", "\\", "\n", "\r\n", "\t", "\b", "\f", std::string(1, '\0'),
                                          "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x9c\x93", "\xf0\x9f\x87\xaf",
                                          "\xff", "\xc3", "\xe2\x9c", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "/"};
    auto text = [&] {
        std::string s;
        for (int n = std::uniform_int_distribution<>(0, 12)(random); n > 0; --n)
            s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        return s;
    };
    // A std::function rather than a plain auto lambda, because the body calls itself by name.
    std::function<OrderedJson(int)> value = [&](int depth) -> OrderedJson {
        // Draws 6 and 7 make containers. Past depth 3 the draw stops at 5, so containers occur at
        // depths 0 to 3 and the recursion ends.
        switch (std::uniform_int_distribution<>(0, depth > 3 ? 5 : 7)(random)) {
            case 0: return nullptr;
            case 1: return random() % 2 == 0;
            case 2: return static_cast<std::int64_t>(random()) - (1ll << 31);
            case 3: return std::uniform_real_distribution<>(-1e6, 1e6)(random);
            // Within 9 of the largest unsigned 64-bit value, so it does not fit a signed one.
            case 4: return std::numeric_limits<std::uint64_t>::max() - random() % 10;
            case 5: return text();
            case 6: {
                OrderedJson a = OrderedJson::array();
                for (int n = std::uniform_int_distribution<>(0, 4)(random); n > 0; --n) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                OrderedJson o = OrderedJson::object();
                // A repeated key overwrites the earlier member, so the object can end up with
                // fewer than n members.
                for (int n = std::uniform_int_distribution<>(0, 4)(random); n > 0; --n) o[text()] = value(depth + 1);
                return o;
            }
        }
    };
    // Needed because dump's default handler throws on invalid UTF-8, which text() produces on
    // purpose; replace writes U+FFFD instead.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    for (int i = 0; i < 2000; ++i) {
        const OrderedJson v = value(0);
        ASSERT_EQ(pretty(v), v.dump(2, ' ', false, replace));
        ASSERT_EQ(compact(v), v.dump(-1, ' ', false, replace));
        // Converting to Json sorts the keys and runs the writer on the second object type.
        const Json sorted = v;
        ASSERT_EQ(pretty(sorted), sorted.dump(2, ' ', false, replace));
    }
}

TEST(JsonWriter, PrettyAndCompactForms) {
    OrderedJson rec;
    // Control byte 1 must be escaped, while the slash, the two-byte letter and byte 0x7f pass
    // through as they are.
    rec["zeta"] = "a\x01/\xc3\xa9\x7f\"";
    rec["alpha"] = OrderedJson::array();
    rec["map"] = OrderedJson::object();
    rec["n"] = 0.5;
    rec["list"] = {1, 2};
    EXPECT_EQ(pretty(rec),
              "{\n  \"zeta\": \"a\\u0001/\xc3\xa9\x7f\\\"\",\n  \"alpha\": [],\n  \"map\": {},\n  \"n\": 0.5,\n"
              "  \"list\": [\n    1,\n    2\n  ]\n}");
    Json sorted = {{"b", 1}, {"a", 2.0}, {"c", nullptr}};
    EXPECT_EQ(compact(sorted), R"({"a":2.0,"b":1,"c":null})");
    EXPECT_EQ(quote("tab\there\n"), R"("tab\there\n")");
}
