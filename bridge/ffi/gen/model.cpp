/*
 * Turns the strings of the interface table into a checked model, then derives export names and
 * signature fingerprints from it. load_model parses the rows first and only afterwards resolves
 * the record and enum names that their kinds mention, so a row may refer to a type declared
 * further down. Parsing helpers throw on malformed text, and the callers that know the row put its
 * name in front of the message. The naming and checksum functions keep no state; they work on what
 * load_model returned.
 */
#include "model.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "interface_table.hpp"

namespace kessa::bridge::ffi::gen {

namespace table = kessa::bridge::ffi::interface;

// Text is not in the list although it travels in a buffer too: its buffer holds the raw bytes,
// with no encoded length in front (see lift_text_arg).
bool Type::encoded() const {
    switch (kind) {
    case Kind::Enum:
    case Kind::Record:
    case Kind::Optional:
    case Kind::Sequence:
        return true;
    default:
        return false;
    }
}

namespace {

// The casts matter because std::isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits at top-level commas (none of the kinds nests a comma, but keep it honest).
std::vector<std::string_view> split_list(std::string_view list) {
    std::vector<std::string_view> items;
    // A blank list means no items, which is how a method without arguments yields no fields. Past
    // this check an empty item is kept, so a stray comma reaches parse_fields and fails there for
    // want of a colon.
    if (trim(list).empty()) return items;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '<') ++depth;
        if (list[i] == '>') --depth;
        if (list[i] == ',' && depth == 0) {
            items.push_back(trim(list.substr(start, i - start)));
            start = i + 1;
        }
    }
    // No comma follows the last item, so it is added after the loop.
    items.push_back(trim(list.substr(start)));
    return items;
}

// Recursive for O and V, whose content is itself a kind; E and R only store a name, which
// check_type resolves later. Surrounding blanks are dropped at each level.
Type parse_type(std::string_view text) {
    text = trim(text);
    Type t;
    using K = Type::Kind;
    if (text == "S") t.kind = K::Text;
    else if (text == "b") t.kind = K::Bool;
    else if (text == "i32") t.kind = K::I32;
    else if (text == "u64") t.kind = K::U64;
    else if (text == "f64") t.kind = K::F64;
    else if (text == "h") t.kind = K::Handle;
    else if (text.size() > 3 && text[1] == '<' && text.back() == '>') {
        // Drops the letter and '<' in front and the '>' at the end. For "O<R<WorkspaceInfo>>", 19
        // characters, this takes 16 from position 2, "R<WorkspaceInfo>", which the recursive call
        // parses as a record.
        std::string_view inside = text.substr(2, text.size() - 3);
        switch (text[0]) {
        case 'E': t.kind = K::Enum; t.name = std::string(trim(inside)); break;
        case 'R': t.kind = K::Record; t.name = std::string(trim(inside)); break;
        case 'O': t.kind = K::Optional; t.inner = std::make_shared<Type>(parse_type(inside)); break;
        case 'V': t.kind = K::Sequence; t.inner = std::make_shared<Type>(parse_type(inside)); break;
        default: throw std::runtime_error(fmt::format("unknown kind '{}'", text));
        }
    } else {
        throw std::runtime_error(fmt::format("unknown kind '{}'", text));
    }
    return t;
}

std::vector<Field> parse_fields(std::string_view list) {
    std::vector<Field> fields;
    for (std::string_view item : split_list(list)) {
        // The first colon divides name from kind: "tag: O<S>" gives "tag" and " O<S>", whose
        // leading blank parse_type trims.
        auto colon = item.find(':');
        if (colon == std::string_view::npos) throw std::runtime_error(fmt::format("'{}' has no kind", item));
        fields.push_back({std::string(trim(item.substr(0, colon))), parse_type(item.substr(colon + 1))});
    }
    return fields;
}

MethodModel parse_method(const table::Method& m) {
    try {
        MethodModel made{std::string(m.name), parse_fields(m.args), std::nullopt, m.throws, m.locks};
        // An empty result string means the method returns nothing. It must not reach parse_type,
        // which would reject it as an unknown kind.
        if (!m.result.empty()) made.result = parse_type(m.result);
        return made;
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("{}: {}", m.name, e.what()));
    }
}

// The lookups are made only for their exception; the reference they return is dropped. Optionals
// and sequences are followed down to the kind they wrap, but a record's own fields are not entered
// here, since load_model checks each record separately.
void check_type(const Model& model, const Type& t, std::string_view where) {
    try {
        if (t.kind == Type::Kind::Record) model.record(t.name);
        if (t.kind == Type::Kind::Enum) model.enumeration(t.name);
        if (t.inner) check_type(model, *t.inner, where);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("{}: {}", where, e.what()));
    }
}

// Writes a kind with its records and enums expanded in place, so a change inside a record alters
// the text of each signature that uses it. The recursion ends only if no record contains itself,
// directly or through other records.
std::string spelled(const Model& model, const Type& t) {
    using K = Type::Kind;
    switch (t.kind) {
    case K::Text: return "string";
    case K::Bool: return "bool";
    case K::I32: return "i32";
    case K::U64: return "u64";
    case K::F64: return "f64";
    case K::Handle: return "UiCallback";
    case K::Optional: return spelled(model, *t.inner) + "?";
    case K::Sequence: return "[" + spelled(model, *t.inner) + "]";
    case K::Enum: {
        const auto& e = model.enumeration(t.name);
        // Cases keep their table order, so reordering them changes the text: SplitOrientation
        // becomes "SplitOrientation(Horizontal|Vertical)".
        return fmt::format("{}({})", e.name, fmt::join(e.cases, "|"));
    }
    case K::Record: {
        // The core's name is spelled, not ui_name, so changing ui_name alone leaves the checksums
        // as they were.
        const auto& r = model.record(t.name);
        std::vector<std::string> parts;
        for (const auto& f : r.fields) parts.push_back(f.name + ": " + spelled(model, f.type));
        return fmt::format("{}{{{}}}", r.name, fmt::join(parts, ", "));
    }
    }
    return {};
}

}  // namespace

// The reference points into the records vector and is valid only while that vector is not changed.
const RecordModel& Model::record(std::string_view name) const {
    for (const auto& r : records)
        if (r.name == name) return r;
    throw std::runtime_error(fmt::format("no record {}", name));
}

const EnumModel& Model::enumeration(std::string_view name) const {
    for (const auto& e : enums)
        if (e.name == name) return e;
    throw std::runtime_error(fmt::format("no enum {}", name));
}

Model load_model() {
    Model model;
    model.contract_version = table::kContractVersion;
    for (const auto& e : table::kEnums) {
        EnumModel made{std::string(e.name), {}};
        for (auto c : split_list(e.cases)) made.cases.emplace_back(c);
        model.enums.push_back(std::move(made));
    }
    for (const auto& r : table::kRecords) {
        // An empty ui_name falls back to the core's name: WorkspaceInfo keeps its own, while
        // ProjectCostDTO becomes ProjectCostDto.
        RecordModel made{std::string(r.name), std::string(r.ui_name.empty() ? r.name : r.ui_name), {}};
        try {
            made.fields = parse_fields(r.fields);
        } catch (const std::exception& e) {
            throw std::runtime_error(fmt::format("{}: {}", r.name, e.what()));
        }
        model.records.push_back(std::move(made));
    }
    for (const auto& c : table::kBridgeError) model.errors.push_back({std::string(c.name), std::string(c.display)});
    for (const auto& m : table::kCallbackMethods) model.callbacks.push_back(parse_method(m));
    model.constructor = parse_method(table::kConstructor);
    for (const auto& m : table::kOperations) model.operations.push_back(parse_method(m));

    // Runs once all enums and records are loaded; checking during parsing would reject references
    // to later rows.
    for (const auto& r : model.records)
        for (const auto& f : r.fields) check_type(model, f.type, r.name);
    // These pointers go into the model's own vectors, so nothing may be added to those vectors
    // while the list is in use.
    std::vector<const MethodModel*> all{&model.constructor};
    for (const auto& m : model.operations) all.push_back(&m);
    for (const auto& m : model.callbacks) all.push_back(&m);
    for (const auto* m : all) {
        for (const auto& a : m->args) check_type(model, a.type, m->name);
        if (m->result) check_type(model, *m->result, m->name);
    }
    // The comparison is strict, so two operations with the same name are rejected as well as a
    // wrong order. Starting at 1 leaves a table of one or no rows with nothing to compare.
    for (std::size_t i = 1; i < model.operations.size(); ++i)
        if (!(model.operations[i - 1].name < model.operations[i].name))
            throw std::runtime_error(fmt::format("{}: operations must stay in alphabetical order",
                                                 model.operations[i].name));
    // Looks at the outer kind alone, so an optional text is refused too.
    for (const auto& c : model.callbacks)
        for (const auto& a : c.args)
            if (a.type.kind != Type::Kind::Text && a.type.kind != Type::Kind::Bool)
                throw std::runtime_error(fmt::format("{}: callbacks carry texts and Booleans only", c.name));
    return model;
}

// Underscores are dropped and the character after them is raised: "five_hour_resets_at" gives
// "fiveHourResetsAt".
std::string lower_camel(std::string_view name) {
    std::string out;
    bool upper = false;
    for (char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    // Done last, so that a name with a leading underscore also starts in lower case.
    if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

std::string method_export(const MethodModel& m) { return "kessa_bridge_fn_method_kessabridge_" + m.name; }
std::string method_checksum_export(const MethodModel& m) { return "kessa_bridge_checksum_method_kessabridge_" + m.name; }
std::string callback_checksum_export(const MethodModel& m) { return "kessa_bridge_checksum_method_uicallback_" + m.name; }

// Hashes a text such as the owner followed by ".close_pane() -> () throws BridgeError". The locks
// flag is not part of it, so changing that flag keeps the checksum. Any edit to the punctuation or
// spacing here changes the values, and both sides must then be generated again.
std::uint16_t checksum(const Model& model, std::string_view owner, const MethodModel& m) {
    std::vector<std::string> args;
    for (const auto& a : m.args) args.push_back(a.name + ": " + spelled(model, a.type));
    std::string signature = fmt::format("{}.{}({}) -> {}{}", owner, m.name, fmt::join(args, ", "),
                                        m.result ? spelled(model, *m.result) : "()",
                                        m.throws ? " throws BridgeError" : "");
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : signature) {
        // FNV-1a mixes the byte in before multiplying; the unsigned 32-bit product wraps by
        // design.
        h ^= c;
        h *= 16777619u;
    }
    // Folds the upper half into the lower, so all 32 bits influence the 16 that are kept.
    return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xffffu));
}

// Each operation contributes two names, a function and a checksum, and each callback one checksum.
// With 63 operations and 7 callbacks that is 126 + 7, plus 8 fixed names, 141 in total.
std::vector<std::string> export_names(const Model& model) {
    std::vector<std::string> names;
    for (const auto& m : model.operations) names.push_back(method_export(m));
    names.push_back("kessa_bridge_fn_constructor_kessabridge_new");
    names.push_back("kessa_bridge_fn_clone_kessabridge");
    names.push_back("kessa_bridge_fn_free_kessabridge");
    names.push_back("kessa_bridge_fn_init_callback_vtable_uicallback");
    for (const auto& m : model.operations) names.push_back(method_checksum_export(m));
    names.push_back("kessa_bridge_checksum_constructor_kessabridge_new");
    for (const auto& m : model.callbacks) names.push_back(callback_checksum_export(m));
    names.push_back("ffi_kessa_bridge_contract_version");
    names.push_back("ffi_kessa_bridge_foreignbuffer_free");
    names.push_back("ffi_kessa_bridge_foreignbuffer_from_bytes");
    return names;
}

}  // namespace kessa::bridge::ffi::gen
