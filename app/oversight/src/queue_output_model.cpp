#include "kessa/app/oversight/queue_output_model.hpp"

#include <nlohmann/json.hpp>

namespace kessa::app::oversight {
namespace {

using Json = nlohmann::json;

// Reads one object event by event and keeps only what its own top level says under "model",
// "result" (texts) and "is_error" (true or false).
class FinalObjectReader : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> model;
    std::optional<std::string> result;
    bool isError = false;

    bool null() override { return value(); }
    bool boolean(bool flag) override {
        if (depth_ == 1 && key_ == Key::isError) isError = flag;
        return value();
    }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& text) override {
        if (depth_ == 1 && key_ == Key::model) model = text;
        if (depth_ == 1 && key_ == Key::result) result = text;
        return value();
    }
    bool start_object(std::size_t) override { return enter(true); }
    bool start_array(std::size_t) override { return enter(false); }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override {
        key_ = depth_ != 1          ? Key::other
               : name == "model"    ? Key::model
               : name == "result"   ? Key::result
               : name == "is_error" ? Key::isError
                                    : Key::other;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Key { other, model, result, isError };

    bool value() {
        key_ = Key::other;
        return true;
    }
    bool enter(bool object) {
        // Only an object at the top; anything deeper than the limit ends the reading.
        if (depth_ == 0 && !object) return false;
        if (depth_ == 1) key_ = Key::other;
        return ++depth_ <= kModelObjectDepth;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    Key key_ = Key::other;
};

std::optional<FinalObjectReader> readObject(std::string_view object) {
    FinalObjectReader reader;
    if (!Json::sax_parse(object.begin(), object.end(), &reader)) return std::nullopt;
    return reader;
}

template <typename Take>
std::optional<std::string> fromFinalObject(std::string_view output, Take take) {
    const auto last = output.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos || output[last] != '}') return std::nullopt;
    output = output.substr(0, last + 1);
    const std::size_t floor = output.size() > kModelObjectCap ? output.size() - kModelObjectCap : 0;
    // The whole output as one object first (a pretty-printed one has inner objects at line starts).
    if (floor == 0 && output.find_first_not_of(" \t\r\n") == output.find('{')) {
        if (auto object = readObject(output); object && take(*object)) return take(*object);
    }
    // Else the last line that starts an object, looked for within the cap only.
    for (std::size_t at = output.size(); at-- > floor;) {
        if (output[at] == '{' && (at == 0 || output[at - 1] == '\n')) {
            auto object = readObject(output.substr(at));
            return object ? take(*object) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> queueOutputModel(std::string_view output) {
    return fromFinalObject(output, [](const FinalObjectReader& o) { return o.model; });
}

std::optional<std::string> queueOutputError(std::string_view output) {
    return fromFinalObject(output, [](const FinalObjectReader& o) {
        return o.isError ? o.result : std::optional<std::string>();
    });
}

}  // namespace kessa::app::oversight
