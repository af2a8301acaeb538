// The core side: exported functions over the facade, record and enum layouts, the forwarder.
#include <fmt/ranges.h>

#include "emit.hpp"

namespace kessa::bridge::ffi::gen {

namespace {

// Builds the text of three C++ sources from the interface model: the layouts with their
// compile-time checks, the C exports and the callback forwarder. Each emit function fills a Text
// line by line and returns it; nothing here touches the disk. For an export, own_buffers wraps the
// incoming buffers, lift_arguments turns the C arguments into C++ values and lowered_result turns
// the facade's answer back. These helpers agree only through generated names, x_arg and x_value
// for an argument x. Emitted lines are format strings, so a literal brace is written doubled.
std::string core_type(const Type& t) {
    using K = Type::Kind;
    switch (t.kind) {
    case K::Text: return "std::string";
    case K::Bool: return "bool";
    case K::I32: return "std::int32_t";
    case K::U64:
    // A handle is a plain 64-bit number on this side until lift_arguments wraps it in a callback
    // object.
    case K::Handle: return "std::uint64_t";
    case K::F64: return "double";
    case K::Enum:
    case K::Record: return "bridge::" + t.name;
    case K::Optional: return "std::optional<" + core_type(*t.inner) + ">";
    case K::Sequence: return "std::vector<" + core_type(*t.inner) + ">";
    }
    // Reached only if the kind is none of the listed ones. Leaving out a default case lets the
    // compiler warn when a new kind is not handled.
    return {};
}

// The statement that lowers `value` as the C result of `m`.
std::string lowered_result(const MethodModel& m, const std::string& value) {
    using K = Type::Kind;
    // Without a result the call stands alone as a statement, so the lambda around it returns void.
    if (!m.result) return value + ";";
    switch (m.result->kind) {
    case K::Text: return "return lower_text(" + value + ");";
    case K::Bool: return "return lower_bool(" + value + ");";
    // These two pass through unconverted because they have the same C++ and C type. I32 is not
    // listed, so as a result it goes through lower_value like the enums and records.
    case K::U64:
    case K::F64: return "return " + value + ";";
    default: return "return lower_value(" + value + ");";
    }
}

// Declares one lifted local per argument, in declaration order; returns the call's arguments.
std::vector<std::string> lift_arguments(Text& out, const MethodModel& m, const char* indent) {
    using K = Type::Kind;
    std::vector<std::string> values;
    for (const auto& a : m.args) {
        std::string local = a.name + "_value";
        switch (a.type.kind) {
        case K::Text:
            // Reads the x_arg wrapper, so own_buffers must have been emitted earlier in the same
            // function.
            out.line("{}std::string {} = lift_text_arg({}_arg);", indent, local, a.name);
            break;
        case K::Bool:
            out.line("{}const bool {} = lift_bool_arg(\"{}\", {});", indent, local, a.name, a.name);
            break;
        case K::I32:
            // The C parameter already has the right type, so its own name goes into the call and
            // no local is declared.
            local = a.name;
            break;
        case K::Handle:
            // An expression, not a local: the forwarder is built in the facade call itself, after
            // the lifting statements have run. It refers to ptr, so the enclosing export must have
            // a parameter of that name.
            local = "make_ui_callback_forwarder(" + a.name + ", ptr)";
            break;
        default:
            out.line("{}auto {} = lift_arg<{}>(\"{}\", {}_arg);", indent, local, core_type(a.type), a.name, a.name);
            break;
        }
        // Each local is used once, so strings and encoded values are moved into the call. A
        // handle's entry is already a temporary and needs no move.
        values.push_back(a.type.kind == K::Text || a.type.encoded() ? "std::move(" + local + ")" : local);
    }
    return values;
}

// Written at function level, ahead of the guarded call, so the wrappers outlive the lambda that
// reads them and are destroyed on every way out of it. The choice goes by C type, and each
// argument that lift_arguments reads through x_arg must qualify.
void own_buffers(Text& out, const MethodModel& m) {
    for (const auto& a : m.args)
        if (c_type(a.type) == "ForeignBuffer") out.line("    ArgBuffer {}_arg({});", a.name, a.name);
}

}  // namespace

std::string emit_core_layouts(const Model& model) {
    Text t;
    t.line("#pragma once");
    t.line("// Wire layouts of the facade's records and enums.");
    t.line("// {}", kGeneratedNote);
    t.line("#include <cstdint>");
    t.line("#include <optional>");
    t.line("#include <string>");
    t.line("#include <string_view>");
    t.line("#include <tuple>");
    t.line("#include <type_traits>");
    t.line("#include <vector>");
    t.blank();
    t.line("#include \"kessa/bridge/error.hpp\"");
    t.line("#include \"kessa/bridge/records.hpp\"");
    t.line("#include \"wire_layout.hpp\"");
    t.blank();
    emit_layouts(t, model, "bridge::", false);
    t.blank();
    t.line("// The facade's types must keep the table's order and kinds.");
    t.line("namespace kessa::bridge::ffi {{");
    // Wire indexes start at 1, hence i + 1: for the cases A and B the checks are A == 1 and B ==
    // 2. emit_ui_records numbers its enums the same way, so reordering cases in the facade alone
    // stops the build.
    for (const auto& e : model.enums)
        for (std::size_t i = 0; i < e.cases.size(); ++i)
            t.line("static_assert(static_cast<std::int32_t>(bridge::{}::{}) == {});", e.name, e.cases[i], i + 1);
    for (std::size_t i = 0; i < model.errors.size(); ++i)
        t.line("static_assert(static_cast<std::int32_t>(bridge::BridgeError::Kind::{}) == {});", model.errors[i].name,
               i + 1);
    // The exact declared type is compared, so even a change between integer widths in a facade
    // record fails here and not when data is decoded.
    for (const auto& r : model.records)
        for (const auto& f : r.fields)
            t.line("static_assert(std::is_same_v<decltype(bridge::{}::{}), {}>);", r.name, f.name, core_type(f.type));
    t.line("}}  // namespace kessa::bridge::ffi");
    return t.str();
}

std::string emit_core_exports(const Model& model) {
    Text t;
    t.line("// The exported functions of the facade.");
    t.line("// {}", kGeneratedNote);
    t.line("#include \"core_layouts.hpp\"");
    t.line("#include \"export_support.hpp\"");
    t.blank();
    t.line("using namespace kessa::bridge::ffi;");
    t.line("namespace bridge = kessa::bridge;");
    t.line("using kessa::bridge::KessaBridge;");
    t.blank();
    for (const auto& m : model.operations) {
        t.line("KESSA_FFI_EXPORT {} {}({}) {{", c_result(m), method_export(m), c_parameters(m, true));
        own_buffers(t, m);
        // The model's flags become arguments of method_call, which gets the lambda and so decides
        // when the lifting and the facade call run.
        t.line("    return method_call(ptr, out_status, \"{}\", {}, {}, [&](KessaBridge& facade) {{", m.name,
               m.throws ? "kThrows" : "kQuiet", m.locks ? "kLocks" : "kNoLock");
        // Lifting is emitted inside the lambda, so an argument that cannot be lifted fails under
        // method_call and not in the bare exported function.
        auto values = lift_arguments(t, m, "        ");
        t.line("        {}", lowered_result(m, fmt::format("facade.{}({})", m.name, fmt::join(values, ", "))));
        t.line("    }});");
        t.line("}}");
        t.blank();
    }
    const auto& c = model.constructor;
    t.line("KESSA_FFI_EXPORT void* kessa_bridge_fn_constructor_kessabridge_{}({}) {{", c.name, c_parameters(c, false));
    own_buffers(t, c);
    // The constructor has no object yet, so it uses foreign_call without ptr, and it is marked
    // kThrows whatever the model says. The explicit void* return type fixes what the lambda
    // yields.
    t.line("    return foreign_call<void*>(out_status, \"{}\", kThrows, [&]() -> void* {{", c.name);
    auto values = lift_arguments(t, c, "        ");
    t.line("        return make_shared_facade({});", fmt::join(values, ", "));
    t.line("    }});");
    t.line("}}");
    t.blank();
    // The name is used twice, as the function and as the string given to published_checksum, so
    // the two cannot drift apart.
    for (const auto& m : model.operations)
        t.line("KESSA_FFI_EXPORT uint16_t {0}(void) {{ return published_checksum(\"{0}\", {1}); }}",
               method_checksum_export(m), checksum(model, "KessaBridge", m));
    // This name is fixed text, not built from the constructor's model name. emit_ui_checksums
    // spells the same name, so change both together.
    t.line("KESSA_FFI_EXPORT uint16_t kessa_bridge_checksum_constructor_kessabridge_new(void) {{");
    t.line("    return published_checksum(\"kessa_bridge_checksum_constructor_kessabridge_new\", {});",
           checksum(model, "KessaBridge", model.constructor));
    t.line("}}");
    for (const auto& m : model.callbacks)
        t.line("KESSA_FFI_EXPORT uint16_t {0}(void) {{ return published_checksum(\"{0}\", {1}); }}",
               callback_checksum_export(m), checksum(model, "UiCallback", m));
    t.blank();
    t.line("KESSA_FFI_EXPORT uint32_t ffi_kessa_bridge_contract_version(void) {{");
    t.line("    return published_contract_version({});", model.contract_version);
    t.line("}}");
    return t.str();
}

std::string emit_core_forwarder(const Model& model) {
    Text t;
    t.line("// UiCallbackForwarder: the facade's UiCallback that calls through the registered table.");
    t.line("// {}", kGeneratedNote);
    t.line("#include \"forwarder.hpp\"");
    t.blank();
    t.line("#include \"encode.hpp\"");
    t.blank();
    t.line("namespace kessa::bridge::ffi {{");
    t.blank();
    t.line("namespace {{");
    t.blank();
    t.line("class UiCallbackForwarder final : public bridge::UiCallback {{");
    t.line("public:");
    t.line("    UiCallbackForwarder(std::uint64_t handle, const void* facade) : handle_(handle), facade_(facade) {{}}");
    // The forwarder owns its handle and gives it back when destroyed. Copying is deleted below
    // because two owners would release the same handle twice.
    t.line("    ~UiCallbackForwarder() override {{ release_handle(handle_, facade_); }}");
    t.line("    UiCallbackForwarder(const UiCallbackForwarder&) = delete;");
    t.line("    UiCallbackForwarder& operator=(const UiCallbackForwarder&) = delete;");
    for (const auto& m : model.callbacks) {
        // The table call takes the handle first, then the arguments, then out_return and
        // call_status. emit_ui_callback_table declares its entries in that same order.
        std::vector<std::string> params, passed{"handle_"};
        // Anything that is not Text is written as bool, here and in the loop below, so a callback
        // argument of another kind needs changes in both places and in emit_ui_callback_table.
        for (const auto& a : m.args)
            params.push_back(a.type.kind == Type::Kind::Text ? "const std::string& " + a.name : "bool " + a.name);
        t.blank();
        t.line("    void {}({}) override {{", m.name, fmt::join(params, ", "));
        t.line("        forward(facade_, [&](const UiCallbackVTable& table, void* out_return, ForeignCallStatus* call_status) {{");
        for (const auto& a : m.args) {
            if (a.type.kind == Type::Kind::Text) {
                // Buffers are made inside the lambda, so none exists unless forward actually runs
                // it. For a Text a and a Bool b the call reads table.name(handle_, a_buffer,
                // lower_bool(b), out_return, call_status).
                t.line("            const ForeignBuffer {0}_buffer = lower_text({0});", a.name);
                passed.push_back(a.name + "_buffer");
            } else {
                passed.push_back("lower_bool(" + a.name + ")");
            }
        }
        passed.push_back("out_return");
        passed.push_back("call_status");
        t.line("            table.{}({});", m.name, fmt::join(passed, ", "));
        t.line("        }});");
        t.line("    }}");
    }
    t.blank();
    t.line("private:");
    t.line("    std::uint64_t handle_;");
    t.line("    const void* facade_;");
    t.line("}};");
    t.blank();
    t.line("}}  // namespace");
    t.blank();
    // Defined outside the unnamed namespace because the code that lift_arguments writes into the
    // exports calls it from another source file.
    t.line("std::unique_ptr<bridge::UiCallback> make_ui_callback_forwarder(std::uint64_t handle, const void* facade) {{");
    t.line("    return std::make_unique<UiCallbackForwarder>(handle, facade);");
    t.line("}}");
    t.blank();
    t.line("}}  // namespace kessa::bridge::ffi");
    return t.str();
}

}  // namespace kessa::bridge::ffi::gen
