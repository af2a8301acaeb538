// The font files the application registers with fontconfig and the family it falls back to:
// no window.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pango.h>

#include "kessa/app/views/fonts.hpp"
#include "stderr_capture.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kessa::app::views;
using testing_support::stderrOf;
using testing_support::TempDir;

// Each font file in these tests is a copy of this one under another name, so whether a copy is
// taken depends on its name alone.
const fs::path kJetBrainsMono = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";

// The files fontconfig holds as this process's own fonts.
std::set<fs::path> applicationFonts() {
    // A set keeps the paths sorted, which lets the test below compare them in order with its
    // expected list.
    std::set<fs::path> files;
    // A null configuration means fontconfig's current one. The returned set belongs to fontconfig
    // and must not be freed; it can be null, which the loop condition covers.
    FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            files.insert(reinterpret_cast<const char*>(file));
    }
    return files;
}

TEST(RegisterFontFiles, TakesTtfAndOtfOnlyAndSkipsHiddenFiles) {
    ASSERT_TRUE(fs::exists(kJetBrainsMono)) << "fonts-jetbrains-mono is missing (scripts/setup)";
    TempDir tree;
    const fs::path root = tree.path() / "fonts";
    // A.TTF shows that the ending is matched without regard to case, and H.ttf that a hidden
    // folder is skipped along with what is in it.
    for (const char* name : {"A.TTF", "sub/B.otf", ".hidden.ttf", ".hidden-dir/H.ttf", "C.ttc", "D.woff", "E.ttf.txt"}) {
        fs::create_directories((root / name).parent_path());
        fs::copy_file(kJetBrainsMono, root / name);
    }

    const auto registered = registerFontFiles(root);

    const std::vector<fs::path> expected = {root / "A.TTF", root / "sub/B.otf"};
    EXPECT_EQ(registered, expected);
    const auto held = applicationFonts();
    std::vector<fs::path> fromTree;
    // Fonts registered by other tests stay with the process, so only paths that begin with this
    // test's folder are compared.
    std::copy_if(held.begin(), held.end(), std::back_inserter(fromTree),
                 [&](const fs::path& p) { return p.string().rfind(root.string(), 0) == 0; });
    EXPECT_EQ(fromTree, expected);
}

TEST(RegisterFontFiles, ABrokenFileWritesTheLineAndTheWalkGoesOn) {
    TempDir tree;
    const fs::path root = tree.path() / "fonts";
    fs::create_directories(root);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the walk reads it.
    std::ofstream(root / "A-broken.ttf") << "not a font";
    fs::copy_file(kJetBrainsMono, root / "B-good.otf");

    std::vector<fs::path> registered;
    const std::string err = stderrOf([&] { registered = registerFontFiles(root); });

    EXPECT_EQ(registered, std::vector<fs::path>{root / "B-good.otf"});
    EXPECT_TRUE(applicationFonts().count(root / "B-good.otf"));
    // A result of 0 from rfind at position 0 means the text starts with this line. It names the
    // file without its folder, and the reason after the colon is left open.
    EXPECT_EQ(err.rfind("kessa: failed to register font A-broken.ttf: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(RegisterFontFiles, AMissingFolderRegistersNothing) {
    TempDir tree;
    const std::string err = stderrOf([&] { EXPECT_TRUE(registerFontFiles(tree.path() / "absent").empty()); });
    EXPECT_EQ(err, "");
}

TEST(FontFamily, FallsBackThroughTheInterfaceFamilies) {
    // Debian ships JetBrains Mono without the NL face.
    EXPECT_FALSE(hasFontFamily("JetBrains Mono NL"));
    EXPECT_TRUE(hasFontFamily("JetBrains Mono"));
    EXPECT_TRUE(hasFontFamily("jetbrains mono"));
    EXPECT_EQ(fontFamily("JetBrains Mono NL"), "JetBrains Mono");
    EXPECT_EQ(fontFamily(), "JetBrains Mono");
    EXPECT_EQ(fontFamily("No Such Family 42"), "JetBrains Mono");
    EXPECT_EQ(fontFamily("DejaVu Sans"), "DejaVu Sans");
    EXPECT_EQ(interfaceFont(13).get_family(), "JetBrains Mono");
    // Pango counts in units of 1/PANGO_SCALE, so 13 is stored as 13 * 1024 = 13312. Absolute means
    // device units instead of points, so the size does not change with the screen's resolution.
    EXPECT_EQ(interfaceFont(13).get_size(), 13 * PANGO_SCALE);
    EXPECT_TRUE(interfaceFont(13).get_size_is_absolute());
}

}  // namespace
