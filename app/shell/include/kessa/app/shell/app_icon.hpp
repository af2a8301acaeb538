#pragma once
// The application's icon, drawn rather than shipped: a dark rounded square with a white bold
// "k". The same drawing gives the installed theme icons (at build time) and the window icon.
#include <filesystem>
#include <optional>
#include <string>

#include <cairomm/surface.h>

namespace kessa::app::shell {

inline constexpr const char* kAppIconName = "com.kessa.app";
inline constexpr int kAppIconSizes[] = {48, 64, 128, 256, 512};

// The 512-point design drawn into a `size` x `size` image.
Cairo::RefPtr<Cairo::ImageSurface> generateAppIcon(int size = 512);

// The image as PNG bytes; none when cairo cannot encode it.
std::optional<std::string> appIconPng(int size);

// Writes "hicolor/<n>x<n>/apps/com.kessa.app.png" under `root` for every size; the first failure.
std::optional<std::string> writeAppIconTheme(const std::filesystem::path& root);

// Start-up: the icons drawn at build time (share/icons beside the program's bin/), else icons
// drawn now into a private folder, go on the icon theme's path, and the icon becomes every
// window's default icon. A failure is logged and leaves the theme's own icon in place.
void installAppIcon();

}  // namespace kessa::app::shell
