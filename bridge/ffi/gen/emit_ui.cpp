// The user-interface side: records, the callback protocol, the facade proxy, the callback table
// and the built-in checksums.
#include <fmt/ranges.h>

#include "emit.hpp"

namespace kessa::bridge::ffi::gen {

namespace {

// Builds the text of the user-interface half of the bridge: plain records and enums, the callback
// interface, the facade protocol with its proxy, the callback table and the expected checksums.
// ui_type, ui_parameter and ui_signature give declarations and definitions the same spelling, so
// overrides match what they override. In a proxy operation, arguments are lowered first, then a
// lambda takes a fresh reference to the core object, registers callback objects and calls the
// export. Callbacks travel the other way, through table entries that lift the arguments and call
// the UiCallback object.
std::string ui_type(const Model& model, const Type& t) {
    using K = Type::Kind;
    switch (t.kind) {
    case K::Text: return "std::string";
    case K::Bool: return "bool";
    case K::I32: return "std::int32_t";
    case K::U64: return "std::uint64_t";
    case K::F64: return "double";
    case K::Handle: return "std::shared_ptr<UiCallback>";
    case K::Enum: return t.name;
    case K::Record: return model.record(t.name).ui_name;
    case K::Optional: return "std::optional<" + ui_type(model, *t.inner) + ">";
    case K::Sequence: return "std::vector<" + ui_type(model, *t.inner) + ">";
    }
    return {};
}

std::string ui_parameter(const Model& model, const Field& a) {
    using K = Type::Kind;
    const std::string type = ui_type(model, a.type);
    // Strings, containers, records and callback pointers go by const reference; numbers, flags and
    // enums go by value. A Text argument named path becomes "const std::string& path".
    const bool by_reference = a.type.kind == K::Text || a.type.kind == K::Handle || a.type.kind == K::Optional ||
                              a.type.kind == K::Sequence || a.type.kind == K::Record;
    return (by_reference ? "const " + type + "& " : type + " ") + lower_camel(a.name);
}

// The qualifier is empty for declarations inside a class and "KessaBridge::" for the definitions
// in the proxy source. Since the protocol, proxy header and proxy source all come through here, a
// change to parameter passing reaches them together.
std::string ui_signature(const Model& model, const MethodModel& m, std::string_view qualifier) {
    std::vector<std::string> params;
    for (const auto& a : m.args) params.push_back(ui_parameter(model, a));
    return fmt::format("{} {}{}({})", m.result ? ui_type(model, *m.result) : "void", qualifier, lower_camel(m.name),
                       fmt::join(params, ", "));
}

std::string default_value(const Model& model, const Type& t) {
    using K = Type::Kind;
    switch (t.kind) {
    case K::Bool: return " = false";
    case K::I32:
    case K::U64: return " = 0";
    case K::F64: return " = 0.0";
    // Enum values start at 1, so zero would name no case; the first case is the default instead.
    // The enum must therefore have at least one case.
    case K::Enum: return " = " + t.name + "::" + lower_camel(model.enumeration(t.name).cases.front());
    // Strings, optionals, sequences and records start out in their own default state. The scalar
    // kinds above need an initializer, or a default-initialized record would hold indeterminate
    // values.
    default: return "";
    }
}

// Lowers the arguments before the call, in declaration order; returns what the export receives.
std::vector<std::string> lower_arguments(Text& out, const MethodModel& m) {
    using K = Type::Kind;
    std::vector<std::string> passed;
    for (const auto& a : m.args) {
        const std::string name = lower_camel(a.name);
        switch (a.type.kind) {
        case K::Text:
            // The Argument local is declared in the method body, outside the call's lambda, so it
            // stays alive until the foreign call has returned. Only pass() is evaluated inside the
            // lambda, as part of the export's argument list.
            out.line("    Argument {}Arg = lowerText({});", name, name);
            passed.push_back(name + "Arg.pass()");
            break;
        case K::Bool: passed.push_back("lowerBool(" + name + ")"); break;
        case K::I32: passed.push_back(name); break;
        // Names a variable that is not declared here. emit_ui_proxy_source writes its declaration
        // inside the lambda, just before the export is called.
        case K::Handle: passed.push_back(name + "Handle"); break;
        default:
            out.line("    Argument {}Arg = lowerArgument({});", name, name);
            passed.push_back(name + "Arg.pass()");
            break;
        }
    }
    return passed;
}

}  // namespace

std::string emit_ui_records(const Model& model) {
    Text t;
    t.line("#pragma once");
    t.line("// The records, enums and error kinds that cross the bridge, as the user-interface side holds them.");
    t.line("// Fields are in wire order; each enum's value is its wire index.");
    t.line("// {}", kGeneratedNote);
    t.line("#include <cstdint>");
    t.line("#include <functional>");
    t.line("#include <optional>");
    t.line("#include <string>");
    t.line("#include <string_view>");
    t.line("#include <tuple>");
    t.line("#include <vector>");
    t.blank();
    t.line("#include \"kessa/app/ffi/layout.hpp\"");
    t.blank();
    t.line("namespace kessa::app::ffi {{");
    t.blank();
    for (const auto& e : model.enums) {
        std::vector<std::string> cases;
        // Only the first case gets a number and the rest count on from it, so three cases become
        // 1, 2 and 3. These are the values that emit_core_layouts asserts for the facade's enums.
        for (std::size_t i = 0; i < e.cases.size(); ++i)
            cases.push_back(lower_camel(e.cases[i]) + (i == 0 ? " = 1" : ""));
        t.line("enum class {} : std::int32_t {{ {} }};", e.name, fmt::join(cases, ", "));
    }
    t.blank();
    std::vector<std::string> error_cases, error_names;
    // Cases count from 1 but the name array counts from 0, so the name of case k is at index k -
    // 1. Both lists are filled in one loop to keep them in step.
    for (std::size_t i = 0; i < model.errors.size(); ++i) {
        error_cases.push_back(model.errors[i].name + (i == 0 ? " = 1" : ""));
        error_names.push_back("\"" + model.errors[i].name + "\"");
    }
    t.line("// The kinds of BridgeError, by wire index.");
    t.line("enum class BridgeErrorCase : std::int32_t {{ {} }};", fmt::join(error_cases, ", "));
    t.line("inline constexpr std::string_view kBridgeErrorCaseNames[] = {{{}}};", fmt::join(error_names, ", "));
    t.blank();
    // Enums are written before the records that use them. Records follow the model's order, so one
    // that holds another by value must come after it there.
    for (const auto& r : model.records) {
        t.line("struct {} {{", r.ui_name);
        for (const auto& f : r.fields)
            t.line("    {} {}{};", ui_type(model, f.type), lower_camel(f.name), default_value(model, f.type));
        // The defaulted comparison goes field by field, so each field type must itself be
        // comparable.
        t.line("    friend bool operator==(const {0}&, const {0}&) = default;", r.ui_name);
        t.line("}};");
        t.blank();
    }
    t.line("}}  // namespace kessa::app::ffi");
    t.blank();
    // Written after the namespace is closed, which is why the layouts get a qualifier for the
    // record names.
    emit_layouts(t, model, "app::ffi::", true);
    t.blank();
    // A specialization of std::hash cannot be declared inside kessa::app::ffi, so it also comes
    // after the closing brace. It lets records serve as keys in unordered containers.
    for (const auto& r : model.records)
        t.line("template <>\nstruct std::hash<kessa::app::ffi::{0}> : kessa::app::ffi::RecordHash<kessa::app::ffi::{0}> {{}};",
               r.ui_name);
    return t.str();
}

std::string emit_ui_callback(const Model& model) {
    Text t;
    t.line("#pragma once");
    t.line("// UiCallback: what the core reports to the user-interface side, once an object is registered with");
    t.line("// KessaBridge::setUiCallback. Methods run on the core's calling thread while the core holds its");
    t.line("// lock: return promptly and do not call the facade from them. An exception thrown here reaches the");
    t.line("// core as a failed callback.");
    t.line("// {}", kGeneratedNote);
    t.line("#include <string>");
    t.blank();
    t.line("namespace kessa::app::ffi {{");
    t.blank();
    t.line("class UiCallback {{");
    t.line("public:");
    t.line("    virtual ~UiCallback() = default;");
    t.blank();
    // Pure virtual, so an implementation must provide each callback. The method names match those
    // that the table entries in emit_ui_callback_table call.
    for (const auto& m : model.callbacks) t.line("    virtual {} = 0;", ui_signature(model, m, ""));
    t.line("}};");
    t.blank();
    t.line("}}  // namespace kessa::app::ffi");
    return t.str();
}

std::string emit_ui_protocol(const Model& model) {
    Text t;
    t.line("#pragma once");
    t.line("// KessaBridgeProtocol: the core facade's {} operations as the user-interface side calls them. The",
           model.operations.size());
    t.line("// operations marked 'throws' raise BridgeError when the core refuses and ForeignInternalError when the");
    t.line("// call itself fails; the others raise ContractViolation when the core answers against the contract.");
    t.line("// {}", kGeneratedNote);
    t.line("#include <cstdint>");
    t.line("#include <memory>");
    t.line("#include <optional>");
    t.line("#include <string>");
    t.line("#include <vector>");
    t.blank();
    t.line("#include \"kessa/app/ffi/bridge_error.hpp\"");
    t.line("#include \"kessa/app/ffi/errors.hpp\"");
    t.line("#include \"kessa/app/ffi/records.hpp\"");
    t.line("#include \"kessa/app/ffi/ui_callback.hpp\"");
    t.blank();
    t.line("namespace kessa::app::ffi {{");
    t.blank();
    t.line("class KessaBridgeProtocol {{");
    t.line("public:");
    t.line("    virtual ~KessaBridgeProtocol() = default;");
    t.blank();
    // The marker is only a comment in the generated header. The behavior comes from the same flag
    // in emit_ui_proxy_source, which picks the error handler.
    for (const auto& m : model.operations)
        t.line("    virtual {} = 0;{}", ui_signature(model, m, ""), m.throws ? "  // throws" : "");
    t.line("}};");
    t.blank();
    t.line("}}  // namespace kessa::app::ffi");
    return t.str();
}

std::string emit_ui_proxy_header(const Model& model) {
    Text t;
    t.line("#pragma once");
    t.line("// KessaBridge: the user-interface side's proxy of the core facade. It owns one reference to the");
    t.line("// core object and spends one more on every call; it keeps no other state.");
    t.line("// {}", kGeneratedNote);
    t.line("#include \"kessa/app/ffi/kessa_bridge_protocol.hpp\"");
    t.blank();
    t.line("namespace kessa::app::ffi {{");
    t.blank();
    t.line("class KessaBridge : public KessaBridgeProtocol {{");
    t.line("public:");
    t.line("    struct NoPointer {{}};");
    t.line("    struct UnsafeFromRawPointer {{");
    t.line("        void* pointer;");
    t.line("    }};");
    t.blank();
    t.line("    // Builds a new core facade (init(configPath:)): throws BridgeError when the core refuses and");
    t.line("    // ForeignInternalError when the call fails.");
    // The same parameter list serves the public constructor and the private construct function,
    // since the first only forwards to the second.
    std::vector<std::string> params;
    for (const auto& a : model.constructor.args) params.push_back(ui_parameter(model, a));
    t.line("    explicit KessaBridge({});", fmt::join(params, ", "));
    t.line("    // Takes over the one reference that the address carries.");
    t.line("    explicit KessaBridge(UnsafeFromRawPointer raw);");
    t.line("    // A proxy without a core object: it must not be called, and releasing it gives nothing back.");
    t.line("    explicit KessaBridge(NoPointer);");
    t.line("    ~KessaBridge() override;");
    // A proxy holds one reference in a raw pointer. A copied pointer would be released twice
    // without a second reference having been taken.
    t.line("    KessaBridge(const KessaBridge&) = delete;");
    t.line("    KessaBridge& operator=(const KessaBridge&) = delete;");
    t.blank();
    t.line("    // A new reference to the core object, for one call; a failure stops the process.");
    t.line("    virtual void* clonePointer() const;");
    t.blank();
    for (const auto& m : model.operations) t.line("    {} override;", ui_signature(model, m, ""));
    t.blank();
    t.line("private:");
    // Static because it runs while pointer_ is being initialized, before there is an object whose
    // members could be used.
    t.line("    static void* construct({});", fmt::join(params, ", "));
    t.blank();
    t.line("    void* pointer_;");
    t.line("}};");
    t.blank();
    t.line("}}  // namespace kessa::app::ffi");
    return t.str();
}

std::string emit_ui_proxy_source(const Model& model) {
    Text t;
    t.line("// The facade proxy's operations.");
    t.line("// {}", kGeneratedNote);
    t.line("#include \"kessa/app/ffi/kessa_bridge.hpp\"");
    t.blank();
    t.line("#include \"proxy_support.hpp\"");
    t.blank();
    t.line("namespace kessa::app::ffi {{");
    t.blank();
    const auto& c = model.constructor;
    std::vector<std::string> params, names;
    for (const auto& a : c.args) {
        params.push_back(ui_parameter(model, a));
        names.push_back(lower_camel(a.name));
    }
    // If construct throws, the proxy was never completed and its destructor does not run, so there
    // is no reference to give back.
    t.line("KessaBridge::KessaBridge({}) : pointer_(construct({})) {{}}", fmt::join(params, ", "), fmt::join(names, ", "));
    t.blank();
    t.line("void* KessaBridge::construct({}) {{", fmt::join(params, ", "));
    // No handle registration is emitted for the constructor, unlike the operations below, so its
    // arguments cannot be of kind Handle.
    auto passed = lower_arguments(t, c);
    passed.push_back("status");
    t.line("    return makeForeignCall(");
    t.line("        [&](ForeignCallStatus* status) {{ return kessa_bridge_fn_constructor_kessabridge_{}({}); }},",
           c.name, fmt::join(passed, ", "));
    t.line("        throwBridgeError);");
    t.line("}}");
    for (const auto& m : model.operations) {
        t.blank();
        t.line("{} {{", ui_signature(model, m, "KessaBridge::"));
        // Lowering comes before foreignMethod is entered. If it throws, no extra reference has
        // been taken and no callback has been registered.
        auto args = lower_arguments(t, m);
        // The export takes the object first and the status last, with the lowered arguments
        // between them in declaration order. For one Text argument named path the list is self,
        // pathArg.pass(), status.
        args.insert(args.begin(), "self");
        args.push_back("status");
        const std::string result = m.result ? ui_type(model, *m.result) : "void";
        // An operation not marked as throwing passes nullptr in place of an error handler. The
        // result type is given explicitly because the lambda returns the raw C value, not the type
        // the method promises.
        t.line("    return foreignMethod<{}>(\"{}\", {}, [&](ForeignCallStatus* status) {{", result, lower_camel(m.name),
               m.throws ? "throwBridgeError" : "nullptr");
        // Taken inside the lambda, right before the export that it is meant for, so each call has
        // a reference of its own.
        t.line("        void* self = clonePointer();");
        for (const auto& a : m.args)
            if (a.type.kind == Type::Kind::Handle)
                t.line("        const std::uint64_t {0}Handle = uiCallbackHandles().insert({0});", lower_camel(a.name));
        t.line("        return {}({});", method_export(m), fmt::join(args, ", "));
        t.line("    }});");
        t.line("}}");
    }
    t.blank();
    t.line("}}  // namespace kessa::app::ffi");
    return t.str();
}

std::string emit_ui_callback_table(const Model& model) {
    Text t;
    t.line("// The callback table registered with the core: one entry per UiCallback method, then the release.");
    t.line("// {}", kGeneratedNote);
    t.line("#include \"callback_runtime.hpp\"");
    t.blank();
    t.line("namespace kessa::app::ffi {{");
    t.blank();
    t.line("namespace {{");
    std::vector<std::string> entries;
    for (const auto& m : model.callbacks) {
        const std::string entry = lower_camel(m.name) + "Entry";
        entries.push_back(entry);
        // Three lists are built side by side: the C parameters, the buffers handed to runCallback
        // and the values for the final call. The parameter order must match what the core's
        // forwarder passes, with the handle first and out_return and the status last.
        std::vector<std::string> params{"std::uint64_t handle"}, texts, call;
        for (const auto& a : m.args) {
            params.push_back(c_type(a.type) + " " + a.name);
            // Only text arguments arrive as buffers, so only they go in the list for runCallback;
            // flags are read directly from the C parameter.
            if (a.type.kind == Type::Kind::Text) texts.push_back(a.name);
        }
        params.push_back("void* /*out_return*/");
        params.push_back("ForeignCallStatus* callStatus");
        t.blank();
        t.line("void {}({}) {{", entry, fmt::join(params, ", "));
        // With no text arguments nothing reads the CallbackArguments parameter, so its name is
        // commented out to avoid an unused-parameter warning.
        t.line("    runCallback(handle, callStatus, {{{}}}, [&](UiCallback& callback, CallbackArguments& {}) {{",
               fmt::join(texts, ", "), texts.empty() ? "/*args*/" : "args");
        // Counts text arguments only, since it indexes the list given to runCallback and not the
        // parameters. For Text a, Bool b, Text c the lines use args.text(0), liftFlag(b) and
        // args.text(1).
        std::size_t text_index = 0;
        for (const auto& a : m.args) {
            // The suffix keeps the lifted local distinct from the C parameter, which has the
            // model's own name.
            const std::string value = lower_camel(a.name) + "Value";
            if (a.type.kind == Type::Kind::Text)
                t.line("        const std::string {} = args.text({});", value, text_index++);
            else
                t.line("        const bool {} = liftFlag({});", value, a.name);
            call.push_back(value);
        }
        t.line("        callback.{}({});", lower_camel(m.name), fmt::join(call, ", "));
        t.line("    }});");
        t.line("}}");
    }
    t.blank();
    t.line("void releaseEntry(std::uint64_t handle) {{ releaseCallback(handle); }}");
    t.blank();
    t.line("}}  // namespace");
    t.blank();
    // Initialization is by position, so the entries must follow the member order of
    // UiCallbackVTable, with the release last. At least one callback is needed, or the list would
    // begin with a comma. The extern gives the constant external linkage, which a const at
    // namespace scope otherwise lacks.
    t.line("extern const UiCallbackVTable kUiCallbackVTable = {{{}, releaseEntry}};", fmt::join(entries, ", "));
    t.blank();
    t.line("}}  // namespace kessa::app::ffi");
    return t.str();
}

std::string emit_ui_checksums(const Model& model) {
    Text t;
    t.line("// What the load check expects of the core library.");
    t.line("// {}", kGeneratedNote);
    t.line("#include \"load_check_table.hpp\"");
    t.blank();
    t.line("namespace kessa::app::ffi {{");
    t.blank();
    // The same model field feeds the core's ffi_kessa_bridge_contract_version, so both sides agree
    // when they are generated from one table.
    t.line("extern const std::uint32_t kExpectedContractVersion = {};", model.contract_version);
    t.blank();
    t.line("// The facade's methods in alphabetical order, the constructor, the UiCallback methods in slot order.");
    t.line("extern const ExpectedChecksum kExpectedChecksums[] = {{");
    // Each entry holds the export's name, the function itself and the expected value. The value
    // comes from the same checksum call that emit_core_exports uses, so a difference means the two
    // sides were generated from different input. Entries follow the model's order; nothing here
    // sorts them.
    for (const auto& m : model.operations)
        t.line("    {{\"{0}\", {0}, {1}}},", method_checksum_export(m), checksum(model, "KessaBridge", m));
    t.line("    {{\"kessa_bridge_checksum_constructor_kessabridge_new\", kessa_bridge_checksum_constructor_kessabridge_new, {}}},",
           checksum(model, "KessaBridge", model.constructor));
    for (const auto& m : model.callbacks)
        t.line("    {{\"{0}\", {0}, {1}}},", callback_checksum_export(m), checksum(model, "UiCallback", m));
    t.line("}};");
    // The count is taken from the array itself, so it stays right when operations are added or
    // removed.
    t.line("extern const std::size_t kExpectedChecksumCount = std::size(kExpectedChecksums);");
    t.blank();
    t.line("}}  // namespace kessa::app::ffi");
    return t.str();
}

}  // namespace kessa::bridge::ffi::gen
