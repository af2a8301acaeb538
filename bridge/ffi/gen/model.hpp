#pragma once
// The interface table parsed into types the emitters walk, with the names and fingerprints that
// both sides derive from it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::bridge::ffi::gen {

struct Type {
    enum class Kind { Text, Bool, I32, U64, F64, Handle, Enum, Record, Optional, Sequence };
    Kind kind = Kind::Text;
    std::string name;             // Enum and Record
    std::shared_ptr<Type> inner;  // Optional and Sequence

    // Whether the value crosses the C boundary in a buffer holding one encoded value.
    bool encoded() const;
};

struct Field {
    std::string name;  // snake_case
    Type type;
};

struct RecordModel {
    std::string name;
    std::string ui_name;
    std::vector<Field> fields;
};

struct EnumModel {
    std::string name;
    std::vector<std::string> cases;
};

struct ErrorCaseModel {
    std::string name;
    std::string display;
};

struct MethodModel {
    std::string name;
    std::vector<Field> args;
    std::optional<Type> result;
    bool throws = false;
    bool locks = true;
};

struct Model {
    std::uint32_t contract_version = 0;
    std::vector<EnumModel> enums;
    std::vector<RecordModel> records;
    std::vector<ErrorCaseModel> errors;
    std::vector<MethodModel> callbacks;
    MethodModel constructor;
    std::vector<MethodModel> operations;

    const RecordModel& record(std::string_view name) const;
    const EnumModel& enumeration(std::string_view name) const;
};

// Parses and checks the table; throws std::runtime_error naming the faulty row.
Model load_model();

// "pane_count" -> "paneCount"; "Horizontal" -> "horizontal".
std::string lower_camel(std::string_view name);
// "kessa_bridge_fn_method_kessabridge_create_workspace" and the other export names.
std::string method_export(const MethodModel& m);
std::string method_checksum_export(const MethodModel& m);
std::string callback_checksum_export(const MethodModel& m);

// The 16-bit fingerprint of a function's declared signature, records and enums spelled out, so
// that any change of a name, a kind, a layout or the throws mark changes it.
std::uint16_t checksum(const Model& model, std::string_view owner, const MethodModel& m);

// The 141 exported names, in the order the C header declares them.
std::vector<std::string> export_names(const Model& model);

}  // namespace kessa::bridge::ffi::gen
