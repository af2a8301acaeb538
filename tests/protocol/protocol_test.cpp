/*
 * Pins down the names in the method table and the exact JSON text in which requests and responses
 * are written and read. The writing test compares encoded messages with literal strings, byte for
 * byte. The reading tests pass text through read_back, which encodes the decoded message again or
 * turns the reader's exception into text, so one string comparison covers both accepted and
 * refused input. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "kessa/protocol/message.hpp"
#include "kessa/protocol/method.hpp"
#include "kessa/protocol/wire.hpp"

using namespace kessa::protocol;

namespace {

// The re-encoded message, or "error: " and the reader's message.
template <class Read>
std::string read_back(Read read, std::string_view text) {
    try {
        // The reader's return type selects the encode overload, so the same helper serves requests
        // and responses, whole texts and lines.
        return encode(read(text));
    } catch (const kessa::base::json::Error& e) {
        // Only the JSON error type becomes text; another kind of exception leaves the helper and
        // fails the test.
        return std::string("error: ") + e.what();
    }
}

// Upper camel case from the wire name, independently of the table.
std::string camel(std::string_view wire) {
    std::string out;
    // Starts true so that the first letter is raised too. Separators are dropped and raise the
    // letter after them: "agent_queue.submit" becomes "AgentQueueSubmit".
    bool up = true;
    for (char c : wire) {
        if (c == '.' || c == '_') {
            up = true;
        } else {
            // toupper is undefined for negative values other than EOF, which a plain char may
            // hold, hence the cast to unsigned char first.
            out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            up = false;
        }
    }
    return out;
}

}  // namespace

TEST(MethodTable, FortySixMethodsWithDerivedTypeNames) {
    auto methods = all_methods();
    // Fatal on a mismatch, because methods[45] is read below without another bounds check.
    ASSERT_EQ(methods.size(), 46u);
    std::set<std::string_view> wires;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        Method m = methods[i];
        // The enumerators number the table from 0 without gaps, so a method's value is also its
        // index. Inserting or reordering entries in one place only breaks this.
        EXPECT_EQ(static_cast<std::size_t>(m), i);
        EXPECT_EQ(type_name(m), camel(wire_name(m))) << wire_name(m);
        EXPECT_EQ(parse_method(wire_name(m)), m);
        wires.insert(wire_name(m));
    }
    // The set drops repeated names, so a size of 46 means that no two methods share a wire name.
    EXPECT_EQ(wires.size(), 46u);
    EXPECT_EQ(wire_name(methods[0]), "ping");
    EXPECT_EQ(wire_name(methods[45]), "audit.set_sensitive_policy");
    EXPECT_EQ(type_name(Method::BrowserEvalJs), "BrowserEvalJs");
    EXPECT_EQ(parse_method("agent_queue.submit"), Method::AgentQueueSubmit);
    // Fixes one number in the middle of the table: a method added or removed before this one
    // shifts it away from 35.
    EXPECT_EQ(static_cast<int>(Method::AgentQueueSubmit), 35);
    // Parsing a name is an exact match: other letter case, surrounding white space and the empty
    // string all give nullopt, not the nearest method.
    for (const char* text : {"AGENT_QUEUE.SUBMIT", "agent_queue.submit ", "", "Ping", " ping", "ping\n"})
        EXPECT_EQ(parse_method(text), std::nullopt) << text;
}

TEST(Wire, WritesExactBytes) {
    // The error's members arrive as data, message, code, and there is no id. The case that encodes
    // this value expects code, message, data and a null id, so the order written does not depend
    // on the order read.
    RpcResponse decoded_with_data = decode_response(R"({"jsonrpc":"2.0","error":{"data":[1],"message":"m","code":-5}})");
    // Member order is fixed, with id last. An absent id and a null id are both written as null,
    // while an error without data gets no data member at all. Of these cases, only response_line
    // ends its text with a newline.
    struct Case {
        std::string written;
        const char* expected;
    } cases[] = {
        {encode(RpcRequest::make("workspace.list", Json::object())),
         R"({"jsonrpc":"2.0","method":"workspace.list","params":{},"id":1})"},
        {encode(RpcRequest{"2.0", "x", Json(), std::nullopt}), R"({"jsonrpc":"2.0","method":"x","params":null,"id":null})"},
        // params members in ascending byte order; non-ASCII written as UTF-8, control characters escaped
        {encode(RpcRequest::make("m", Json{{"title", "é\n\"q\""}, {"cwd", nullptr}, {"Z", -3}})),
         "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"Z\":-3,\"cwd\":null,\"title\":\"é\\n\\\"q\\\"\"},\"id\":1}"},
        {encode(RpcResponse::success(Json(1), Json{{"pong", true}})), R"({"jsonrpc":"2.0","result":{"pong":true},"id":1})"},
        {encode(RpcResponse::success(std::nullopt, Json::array())), R"({"jsonrpc":"2.0","result":[],"id":null})"},
        {encode(RpcResponse::success(Json(), Json("x"))), R"({"jsonrpc":"2.0","result":"x","id":null})"},
        {encode(RpcResponse::parse_error()), R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {encode(RpcResponse::method_not_found(Json("x"), "no such.thing")),
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: no such.thing"},"id":"x"})"},
        {encode(RpcResponse::error(Json(2.5), INVALID_PARAMS, "Missing id")),
         R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Missing id"},"id":2.5})"},
        {encode(RpcResponse::internal_error(Json{{"k", 1}}, "Lock poisoned")),
         R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"Lock poisoned"},"id":{"k":1}})"},
        {encode(decoded_with_data), R"({"jsonrpc":"2.0","error":{"code":-5,"message":"m","data":[1]},"id":null})"},
        {response_line(RpcResponse::success(Json(1), Json())), "{\"jsonrpc\":\"2.0\",\"result\":null,\"id\":1}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
    // No case above writes this code, so its value is checked directly.
    EXPECT_EQ(INVALID_REQUEST, -32600);
}

TEST(Wire, ReadsRequestsStrictly) {
    // Columns count from 1 and show where reading stopped. A missing field is noticed at the
    // closing brace, column 24 of the 24-byte second case; a repeated key at its own closing
    // quote, column 44, before its value is read. In an object, params and id may be left out and
    // unknown members are skipped, but the array form needs all four elements. The version text is
    // not compared: "1.0" is accepted.
    struct Case {
        const char* text;
        const char* expected;  // the request written back, or the reader's error
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"ping","id":7})", R"({"jsonrpc":"2.0","method":"ping","params":null,"id":7})"},
        {R"({"method":"ping","id":1})", "error: missing field `jsonrpc` at line 1 column 24"},
        {R"({"jsonrpc":"2.0","id":1})", "error: missing field `method` at line 1 column 24"},
        {R"({})", "error: missing field `jsonrpc` at line 1 column 2"},
        {R"({"jsonrpc":"1.0","method":"ping","id":1})", R"({"jsonrpc":"1.0","method":"ping","params":null,"id":1})"},
        {R"({"jsonrpc":2,"method":"ping"})", "error: invalid type: integer `2`, expected a string at line 1 column 12"},
        {R"({"jsonrpc":"2.0","method":5})", "error: invalid type: integer `5`, expected a string at line 1 column 27"},
        {R"({"jsonrpc":"2.0","method":"ping","id":null})", R"({"jsonrpc":"2.0","method":"ping","params":null,"id":null})"},
        {R"({"jsonrpc":"2.0","method":"ping","id":1,"id":2})", "error: duplicate field `id` at line 1 column 44"},
        {R"({"jsonrpc":"2.0","method":"ping","extra":[1,2]})", R"({"jsonrpc":"2.0","method":"ping","params":null,"id":null})"},
        {R"( { "id" : "a" , "params" : [1] , "method" : "x" , "jsonrpc" : "2.0" } )",
         R"({"jsonrpc":"2.0","method":"x","params":[1],"id":"a"})"},
        {R"(["2.0","ping",null,5])", R"({"jsonrpc":"2.0","method":"ping","params":null,"id":5})"},
        {R"(["2.0","ping",{}])", "error: invalid length 3, expected struct RpcRequest with 4 elements at line 1 column 17"},
        {R"(["2.0","ping"])", "error: invalid length 2, expected struct RpcRequest with 4 elements at line 1 column 14"},
        {R"(["2.0","ping",null,5,6])", "error: invalid length 5, expected struct RpcRequest with 4 elements at line 1 column 23"},
        {R"("x")", "error: invalid type: string \"x\", expected struct RpcRequest at line 1 column 3"},
        {"null", "error: invalid type: null, expected struct RpcRequest at line 1 column 4"},
        {R"({"jsonrpc":"2.0","method":"ping"} x)", "error: syntax error while parsing value - invalid literal at line 1 column 35"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_back(decode_request, c.text), c.expected) << c.text;
}

TEST(Wire, ReadsResponsesStrictly) {
    // A null result or error reads as absent, so a response written with "result":null loses that
    // member when read and written again. Result and error may both be present, and both are kept.
    // The code must fit 32 signed bits: 2147483648 is one past the largest. Errors inside the
    // error object are placed there: its missing code is reported at column 40, the inner closing
    // brace.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"jsonrpc":"2.0","result":null,"id":1})", R"({"jsonrpc":"2.0","id":1})"},
        {R"({"jsonrpc":"2.0","error":null,"result":{"b":1,"a":[]},"id":"s","more":0})",
         R"({"jsonrpc":"2.0","result":{"a":[],"b":1},"id":"s"})"},
        {R"({"jsonrpc":"2.0","error":{"code":-1,"message":"m","data":{"z":1},"x":1},"result":5})",
         R"({"jsonrpc":"2.0","result":5,"error":{"code":-1,"message":"m","data":{"z":1}},"id":null})"},
        {R"({"jsonrpc":"2.0","error":{"message":"x"},"id":1})", "error: missing field `code` at line 1 column 40"},
        {R"({"jsonrpc":"2.0","error":{},"id":1})", "error: missing field `code` at line 1 column 27"},
        {R"({"jsonrpc":"2.0","error":{"code":2147483648,"message":"x"},"id":1})",
         "error: invalid value: integer `2147483648`, expected i32 at line 1 column 43"},
        {R"({"jsonrpc":"2.0","error":{"code":1.5,"message":"m"}})",
         "error: invalid type: floating point `1.5`, expected i32 at line 1 column 36"},
        {R"({"jsonrpc":"2.0","result":1,"result":2})", "error: duplicate field `result` at line 1 column 36"},
        {R"({"result":1})", "error: missing field `jsonrpc` at line 1 column 12"},
        {R"(["2.0",null,[-32601,"nope",null],null])", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"nope"},"id":null})"},
        {R"(["2.0",1,null])", "error: invalid length 3, expected struct RpcResponse with 4 elements at line 1 column 14"},
        {R"({"jsonrpc":"2.0","error":[1,"m"]})", "error: invalid length 2, expected struct RpcError with 3 elements at line 1 column 32"},
        {R"({"jsonrpc":"2.0","error":"x"})", "error: invalid type: string \"x\", expected struct RpcError at line 1 column 28"},
        {"7", "error: invalid type: integer `7`, expected struct RpcResponse at line 1 column 1"},
        {"", "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_back(decode_response, c.text), c.expected) << c.text;
}

TEST(Wire, LineReadersTrimWhiteSpaceAndRefuseTrailingText) {
    EXPECT_EQ(read_back(read_request_line, " \t{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\r\n"),
              R"({"jsonrpc":"2.0","method":"ping","params":null,"id":null})");
    // The no-break space is not JSON white space, so the line reader itself must strip it before
    // parsing.
    EXPECT_EQ(read_back(read_response_line, "\u00a0{\"jsonrpc\":\"2.0\",\"result\":true,\"id\":1}\r\n"),
              R"({"jsonrpc":"2.0","result":true,"id":1})");
    // Trimming touches only the ends, so a second message on the line is refused at its first
    // byte: the first object takes 33 columns, the next brace is column 34.
    EXPECT_EQ(read_back(read_request_line, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}{}\n"),
              "error: syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 34");
    // A blank line is an error, not a skipped message. It trims to nothing and reports column 0,
    // just as empty text does.
    EXPECT_EQ(read_back(read_response_line, "  \n"),
              "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0");
}
