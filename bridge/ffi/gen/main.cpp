// kessa_ffi_gen OUTDIR: writes every file derived from the interface table under OUTDIR. A file
// whose text is unchanged is left alone, so that its dependents are not rebuilt.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "emit.hpp"

namespace fs = std::filesystem;
using namespace kessa::bridge::ffi::gen;

namespace {

// Loads the interface model once, runs each emitter on it and stores the results under the given
// directory. Each text is compared with the file on disk, and a changed one is written to a
// temporary file that then replaces the target. The first failure ends the run, so files already
// replaced stay new while later ones keep their old content.
void write_if_changed(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    {
        // Binary mode compares exact bytes, without newline translation. A missing file simply
        // fails to open and counts as changed. The inner scope closes the stream before the rename
        // below.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text) return;
        }
    }
    // Placed beside the target so that the rename stays within one directory and readers do not
    // see a half-written file.
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Checked before the rename: a failed open or write throws here and the old file stays in
        // place.
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kessa_ffi_gen OUTDIR\n");
        return 2;
    }
    try {
        const fs::path out = argv[1];
        // Loaded before the first write, so an exception while loading leaves the output directory
        // unchanged.
        const Model model = load_model();
        write_if_changed(out / "include/kessa_bridge.h", emit_c_header(model));
        write_if_changed(out / "kessa_bridge.map", emit_version_script(model));
        write_if_changed(out / "kessa_bridge.exports", emit_export_list(model));
        write_if_changed(out / "core/core_layouts.hpp", emit_core_layouts(model));
        write_if_changed(out / "core/exports.cpp", emit_core_exports(model));
        write_if_changed(out / "core/forwarder.cpp", emit_core_forwarder(model));
        const fs::path ui_include = out / "ui/include/kessa/app/ffi";
        write_if_changed(ui_include / "records.hpp", emit_ui_records(model));
        write_if_changed(ui_include / "ui_callback.hpp", emit_ui_callback(model));
        write_if_changed(ui_include / "kessa_bridge_protocol.hpp", emit_ui_protocol(model));
        write_if_changed(ui_include / "kessa_bridge.hpp", emit_ui_proxy_header(model));
        write_if_changed(out / "ui/kessa_bridge.cpp", emit_ui_proxy_source(model));
        write_if_changed(out / "ui/callback_table.cpp", emit_ui_callback_table(model));
        write_if_changed(out / "ui/interface_checksums.cpp", emit_ui_checksums(model));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kessa_ffi_gen: %s\n", e.what());
        // Failures while generating return 1, wrong usage returns 2.
        return 1;
    }
    return 0;
}
