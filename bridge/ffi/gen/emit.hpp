#pragma once
// The emitters: each turns the model into the text of one generated file.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "model.hpp"

namespace kessa::bridge::ffi::gen {

// A generated file, written line by line.
class Text {
public:
    template <class... A>
    void line(fmt::format_string<A...> f, A&&... args) {
        fmt::format_to(std::back_inserter(text_), f, std::forward<A>(args)...);
        text_ += '\n';
    }
    void blank() { text_ += '\n'; }
    void raw(std::string_view s) { text_ += s; }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// Shared spellings.
std::string notation(const Type& t);        // "O<E<BridgeAuditSeverity>>", as the table writes it
std::string c_type(const Type& t);          // the C type an argument or result crosses as
std::string c_result(const MethodModel& m); // "void" when nothing is returned
std::string upper_camel(std::string_view snake);
std::string c_parameters(const MethodModel& m, bool with_object);  // "void* ptr, ForeignBuffer url, ForeignCallStatus* out_status"

// The specialisations of kessa::ffi::EnumLayout and RecordLayout for one side's types, written
// inside namespace kessa::ffi; `qualify` prefixes each type name ("bridge::", "app::ffi::").
void emit_layouts(Text& t, const Model& model, std::string_view qualify, bool ui_names);

// C interface and linker files.
std::string emit_c_header(const Model& model);
std::string emit_version_script(const Model& model);
std::string emit_export_list(const Model& model);

// Core side: the exported functions, the record and enum layouts, the callback forwarder.
std::string emit_core_layouts(const Model& model);
std::string emit_core_exports(const Model& model);
std::string emit_core_forwarder(const Model& model);

// User-interface side.
std::string emit_ui_records(const Model& model);
std::string emit_ui_callback(const Model& model);
std::string emit_ui_protocol(const Model& model);
std::string emit_ui_proxy_header(const Model& model);
std::string emit_ui_proxy_source(const Model& model);
std::string emit_ui_callback_table(const Model& model);
std::string emit_ui_checksums(const Model& model);

inline constexpr std::string_view kGeneratedNote = "Generated from the interface table by kessa_ffi_gen; do not edit.";

}  // namespace kessa::bridge::ffi::gen
