// kessa-icon-render ROOT: writes the application's theme icons under ROOT/hicolor/ (build time).
#include <cstdio>

#include <pangomm/init.h>

#include "kessa/app/shell/app_icon.hpp"
#include "kessa/app/views/fonts.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kessa-icon-render ROOT\n");
        return 2;
    }
    // pangomm is initialised by hand because no gtkmm application object does it here, and its
    // type wrappers must be registered before the code below wraps Pango objects.
    Pango::init();
    kessa::app::views::KessaTheme::registerBundledFonts();
    if (auto failure = kessa::app::shell::writeAppIconTheme(argv[1])) {
        std::fprintf(stderr, "kessa-icon-render: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}
