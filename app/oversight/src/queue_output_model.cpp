#include "kessa/app/oversight/queue_output_model.hpp"

#include <nlohmann/json.hpp>

namespace kessa::app::oversight {
namespace {

using Json = nlohmann::json;

// Reads one object event by event and keeps only a text "model" of its own top level.
class ModelReader : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> model;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& text) override {
        if (depth_ == 1 && modelKey_) model = text;
        return value();
    }
    bool start_object(std::size_t) override { return enter(true); }
    bool start_array(std::size_t) override { return enter(false); }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override {
        modelKey_ = depth_ == 1 && name == "model";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value() {
        modelKey_ = false;
        return true;
    }
    bool enter(bool object) {
        // Only an object at the top; anything deeper than the limit ends the reading.
        if (depth_ == 0 && !object) return false;
        if (depth_ == 1) modelKey_ = false;
        return ++depth_ <= kModelObjectDepth;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool modelKey_ = false;
};

std::optional<std::string> readModel(std::string_view object) {
    ModelReader reader;
    if (!Json::sax_parse(object.begin(), object.end(), &reader)) return std::nullopt;
    return reader.model;
}

}  // namespace

std::optional<std::string> queueOutputModel(std::string_view output) {
    const auto last = output.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos || output[last] != '}') return std::nullopt;
    output = output.substr(0, last + 1);
    const std::size_t floor = output.size() > kModelObjectCap ? output.size() - kModelObjectCap : 0;
    // The whole output as one object first (a pretty-printed one has inner objects at line starts).
    if (floor == 0 && output.find_first_not_of(" \t\r\n") == output.find('{')) {
        if (auto model = readModel(output)) return model;
    }
    // Else the last line that starts an object, looked for within the cap only.
    for (std::size_t at = output.size(); at-- > floor;) {
        if (output[at] == '{' && (at == 0 || output[at - 1] == '\n')) return readModel(output.substr(at));
    }
    return std::nullopt;
}

}  // namespace kessa::app::oversight
