// The C header, the linker version script and the golden list of exported names.
#include <fmt/ranges.h>

#include "emit.hpp"

namespace kessa::bridge::ffi::gen {

// Turns the interface model into C-facing text: the public header, the linker version script, the
// plain list of exported names and the C++ layout specialisations. The small spelling functions at
// the top map a model type to its table notation or its C type, and the header emitter combines
// them into declarations. Each emitter appends to a Text in output order, so the order of its
// statements is the order of the generated file. Nothing is kept between calls, so the same model
// gives the same text.
std::string notation(const Type& t) {
    using K = Type::Kind;
    switch (t.kind) {
    case K::Text: return "S";
    case K::Bool: return "b";
    case K::I32: return "i32";
    case K::U64: return "u64";
    case K::F64: return "f64";
    case K::Handle: return "h";
    case K::Enum: return "E<" + t.name + ">";
    case K::Record: return "R<" + t.name + ">";
    // Wrappers recurse into the inner type, so an optional sequence of i32 becomes "O<V<i32>>".
    // The inner pointer must be set for these two kinds, because it is dereferenced unchecked.
    case K::Optional: return "O<" + notation(*t.inner) + ">";
    case K::Sequence: return "V<" + notation(*t.inner) + ">";
    }
    // Reached only for a value outside the cases above. Leaving out a default lets the compiler
    // warn when a new kind has no spelling here.
    return {};
}

// Scalars cross by value and everything else as an encoded or raw buffer. Optionality decides
// before the inner type does: a plain i32 is int32_t, but an optional i32 is a ForeignBuffer.
std::string c_type(const Type& t) {
    using K = Type::Kind;
    switch (t.kind) {
    case K::Bool: return "int8_t";
    case K::I32: return "int32_t";
    case K::U64:
    case K::Handle: return "uint64_t";
    case K::F64: return "double";
    // Takes in Text, Enum, Record, Optional and Sequence. A kind added to the model also lands
    // here, without a warning, until it gets its own case.
    default: return "ForeignBuffer";
    }
}

std::string c_result(const MethodModel& m) { return m.result ? c_type(*m.result) : "void"; }

std::string upper_camel(std::string_view snake) {
    std::string s = lower_camel(snake);
    // The cast keeps bytes above 127 from reaching toupper as negative values, which is undefined.
    // An empty name stays empty; "sessionId" becomes "SessionId".
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// The status pointer comes last even when there are no other arguments, so the list is never
// empty. The constructor passes false for with_object, as no object exists yet to point at.
std::string c_parameters(const MethodModel& m, bool with_object) {
    std::vector<std::string> params;
    if (with_object) params.push_back("void* ptr");
    for (const auto& a : m.args) params.push_back(c_type(a.type) + " " + a.name);
    params.push_back("ForeignCallStatus* out_status");
    return fmt::format("{}", fmt::join(params, ", "));
}

namespace {

// "(url: S) -> S, BridgeError": the kinds of the arguments and the result, so that a reader of
// the header knows what each buffer holds.
std::string kinds_comment(const MethodModel& m) {
    std::vector<std::string> parts;
    for (const auto& a : m.args) parts.push_back(a.name + ": " + notation(a.type));
    // The explicit std::string gives both branches of the conditional the same type. A method
    // without a result shows "()" here, while its C declaration says void.
    return fmt::format("({}) -> {}{}", fmt::join(parts, ", "), m.result ? notation(*m.result) : std::string("()"),
                       m.throws ? ", BridgeError" : "");
}

// The record and enum layouts, for callers in other languages.
void layouts_comment(Text& h, const Model& model) {
    h.line("/*");
    h.line(" * Record layouts (fields in wire order):");
    for (const auto& r : model.records) {
        std::vector<std::string> fields;
        for (const auto& f : r.fields) fields.push_back(f.name + ": " + notation(f.type));
        // In a format string a doubled brace prints one brace, so the triple braces put the joined
        // fields between literal braces, as in "Name {a: S, b: i32}".
        h.line(" *   {} {{{}}}", r.name, fmt::join(fields, ", "));
    }
    h.line(" * Enums (cases from index 1):");
    // Cases are listed in model order, and a reader counts from 1 to find the wire index, so
    // reordering them in the model changes what the numbers mean.
    for (const auto& e : model.enums) h.line(" *   {} {{{}}}", e.name, fmt::join(e.cases, ", "));
    std::vector<std::string> errors;
    for (const auto& c : model.errors) errors.push_back(c.name);
    h.line(" *   BridgeError {{{}}}", fmt::join(errors, ", "));
    h.line(" */");
    h.blank();
}

}  // namespace

std::string emit_c_header(const Model& model) {
    Text h;
    h.line("/* kessa_bridge.h: the C interface of Kessa's core facade.");
    h.line("   {} */", kGeneratedNote);
    // Written with raw because the C text is full of single braces, which line would parse as
    // format fields.
    h.raw(R"(#ifndef KESSA_BRIDGE_H
#define KESSA_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Values. Booleans cross as int8_t 0 or 1; i32, u64 and f64 as themselves. Texts cross as a
 * ForeignBuffer of raw UTF-8 (no length, no terminator). Optionals (O), sequences (V), enums (E)
 * and records (R) cross as a ForeignBuffer holding one value in the big-endian encoding:
 * Boolean 1 byte; i32 4 bytes; u64 8 bytes; f64 the 8 bytes of its bit pattern; text an i32 byte
 * count then UTF-8; optional a tag byte 0 (absent) or 1 then the value; sequence an i32 count then
 * the items; enum its i32 index counting from 1; record its fields in order; BridgeError its i32
 * index then its display text.
 *
 * Ownership. Every buffer is allocated and freed by this library. An argument buffer is consumed
 * by the call that receives it, whatever the outcome. A result buffer, and the error_buf of a
 * failed call, belongs to the caller, who reads it and hands it back through
 * ffi_kessa_bridge_foreignbuffer_free. Buffers of your own bytes come from
 * ffi_kessa_bridge_foreignbuffer_from_bytes.
 *
 * Calls. Pass a ForeignCallStatus with code 0 and an empty error_buf as the last argument (a null
 * pointer is tolerated: the failure is then dropped). code 0: success. code 1: the operation
 * failed with BridgeError; error_buf holds it encoded. code 2: an unexpected failure; error_buf
 * holds its message as raw UTF-8. A failed call returns zero, 0.0, a null pointer or the all-zero
 * buffer.
 *
 * The facade object. The constructor returns a pointer carrying one reference; clone adds one;
 * free and every method call consume one, so clone before each call. A UiCallback method must
 * not call the facade that invoked it: such a call fails with code 2.
 */

/* Bytes owned by this library. data is null only in a buffer that owns nothing. */
typedef struct ForeignBuffer {
    uint64_t capacity;
    uint64_t len;
    uint8_t* data;
} ForeignBuffer;

/* Bytes owned by the caller, to be copied into a new buffer. */
typedef struct ForeignBytes {
    int32_t len;
    const uint8_t* data;
} ForeignBytes;

typedef struct ForeignCallStatus {
    int8_t code;
    ForeignBuffer error_buf;
} ForeignCallStatus;

/*
 * The callback table of UiCallback, registered once and kept for the life of the process. Each
 * entry gets the handle given to set_ui_callback, the texts as raw UTF-8 buffers that it must
 * hand back through ffi_kessa_bridge_foreignbuffer_free, a return slot it never writes and a
 * status (code 0) it sets to 2, with a message from ffi_kessa_bridge_foreignbuffer_from_bytes,
 * when it fails. release is called once when the core lets go of the handle. Entries run on the
 * thread of the operation that fires them, while the facade's lock is held.
 */
)");
    // The function pointer types come before the table struct that uses them. A callback with one
    // text argument named title gets (uint64_t handle, ForeignBuffer title, void* out_return,
    // ForeignCallStatus* call_status).
    for (const auto& c : model.callbacks) {
        std::vector<std::string> params{"uint64_t handle"};
        for (const auto& a : c.args) params.push_back(c_type(a.type) + " " + a.name);
        params.push_back("void* out_return");
        params.push_back("ForeignCallStatus* call_status");
        h.line("typedef void (*UiCallback{})({});", upper_camel(c.name), fmt::join(params, ", "));
    }
    h.line("typedef void (*UiCallbackRelease)(uint64_t handle);");
    h.blank();
    h.line("typedef struct UiCallbackVTable {{");
    // Entries follow the order of model.callbacks with release after them. That order fixes each
    // entry's offset, so both sides of the interface must be built from the same order.
    for (const auto& c : model.callbacks) h.line("    UiCallback{} {};", upper_camel(c.name), c.name);
    h.line("    UiCallbackRelease release;");
    h.line("}} UiCallbackVTable;");
    h.blank();

    layouts_comment(h, model);
    h.line("/* The facade's operations. Each comment gives the argument and result kinds, and BridgeError when");
    h.line("   the call may end with code 1. */");
    for (const auto& m : model.operations) {
        // The C signature shows only ForeignBuffer for most kinds, so the line above each
        // declaration carries the notation that says how to decode it.
        h.line("/* {} */", kinds_comment(m));
        h.line("{} {}({});", c_result(m), method_export(m), c_parameters(m, true));
    }
    h.blank();
    h.line("/* {} */", kinds_comment(model.constructor));
    // The constructor's return type is written out as void* instead of coming from c_result, since
    // it hands back the object pointer itself.
    h.line("void* kessa_bridge_fn_constructor_kessabridge_new({});", c_parameters(model.constructor, false));
    h.line("void* kessa_bridge_fn_clone_kessabridge(void* ptr, ForeignCallStatus* out_status);");
    h.line("void kessa_bridge_fn_free_kessabridge(void* ptr, ForeignCallStatus* out_status);");
    h.line("void kessa_bridge_fn_init_callback_vtable_uicallback(const UiCallbackVTable* vtable);");
    h.blank();
    h.line("/* Fingerprints of each declared signature; a caller built against another interface sees a");
    h.line("   different value. */");
    // The checksum functions take no arguments and no status, so a caller can compare them before
    // it creates an object or makes any other call.
    for (const auto& m : model.operations) h.line("uint16_t {}(void);", method_checksum_export(m));
    h.line("uint16_t kessa_bridge_checksum_constructor_kessabridge_new(void);");
    for (const auto& c : model.callbacks) h.line("uint16_t {}(void);", callback_checksum_export(c));
    h.blank();
    h.line("/* The binding contract version, {}. */", model.contract_version);
    h.line("uint32_t ffi_kessa_bridge_contract_version(void);");
    h.blank();
    h.line("void ffi_kessa_bridge_foreignbuffer_free(ForeignBuffer buf, ForeignCallStatus* out_status);");
    h.line("ForeignBuffer ffi_kessa_bridge_foreignbuffer_from_bytes(ForeignBytes bytes, ForeignCallStatus* out_status);");
    h.raw(R"(
#ifdef __cplusplus
}
#endif

#endif /* KESSA_BRIDGE_H */
)");
    return h.str();
}

// Both sides share this emitter: qualify picks the namespace, and ui_names picks the record's
// ui_name and lower camel field names over the names in the model. Enums keep the same name on
// both sides.
void emit_layouts(Text& t, const Model& model, std::string_view qualify, bool ui_names) {
    t.line("namespace kessa::ffi {{");
    t.blank();
    for (const auto& e : model.enums) {
        t.line("template <>");
        t.line("struct EnumLayout<{}{}> {{", qualify, e.name);
        t.line("    static constexpr std::string_view name = \"{}\";", e.name);
        // Indexes start at 1, so the count is also the highest valid index: three cases give 1 to
        // 3.
        t.line("    static constexpr std::int32_t count = {};", e.cases.size());
        t.line("}};");
    }
    for (const auto& r : model.records) {
        const std::string type = std::string(qualify) + (ui_names ? r.ui_name : r.name);
        std::vector<std::string> members;
        // Builds pointers to members, such as "&bridge::Name::field", in the model's field order.
        // That is the wire order, so the order of the tuple matters and not only its contents.
        for (const auto& f : r.fields) members.push_back("&" + type + "::" + (ui_names ? lower_camel(f.name) : f.name));
        t.line("template <>");
        t.line("struct RecordLayout<{}> {{", type);
        t.line("    static constexpr auto members = std::make_tuple({});", fmt::join(members, ", "));
        t.line("}};");
    }
    t.blank();
    t.line("}}  // namespace kessa::ffi");
}

std::string emit_version_script(const Model& model) {
    Text t;
    t.line("/* Exactly these names leave the library. {} */", kGeneratedNote);
    t.line("{{");
    t.line("  global:");
    // Takes the names from the same export_names call as the export list, so the two outputs agree
    // for a given model.
    for (const auto& name : export_names(model)) t.line("    {};", name);
    t.line("  local:");
    // The wildcard makes every symbol not named above local; the linker prefers an exact name to a
    // wildcard, so the listed ones stay visible.
    t.line("    *;");
    t.line("}};");
    return t.str();
}

// Writes one bare name per line with no heading or generated note, so the text can be compared
// directly with a list of symbols.
std::string emit_export_list(const Model& model) {
    Text t;
    for (const auto& name : export_names(model)) t.line("{}", name);
    return t.str();
}

}  // namespace kessa::bridge::ffi::gen
