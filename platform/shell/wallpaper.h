#pragma once
// The desktop's wallpaper (what SystemParametersInfo(SPI_SETDESKWALLPAPER) does on the programs'
// first system): the picture and how it is placed are handed to the desktop through `gsettings`
// (schema org.gnome.desktop.background, which GNOME, Cinnamon and Budgie read), started with an
// argument vector. A desktop without gsettings gets a clear error and nothing changes. The
// programs keep their own record of the wallpaper in the registry store.

#include "platform/core/result.h"

#include <string>

namespace platform::shell {

// Centred, tiled, stretched to the screen, fitted inside it, filling it (cut to its shape), and
// spanning every screen.
enum class WallpaperPlacement { Centered, Tiled, Stretched, Fit, Fill, Span };

// Makes the picture file (an absolute path) the desktop's wallpaper; an empty path removes the
// picture. Fails when gsettings cannot be started or refuses the values (its status in the text),
// and when the picture was not kept (gsettings without a settings store it can reach).
platform::Status setDesktopWallpaper(const std::string& path, WallpaperPlacement placement);

struct DesktopWallpaper {
    std::string path; // empty: no picture
    WallpaperPlacement placement = WallpaperPlacement::Centered;
};
// The desktop's wallpaper as gsettings reports it; fails when gsettings cannot tell or names no
// local file (a picture elsewhere is not one the programs can give back).
platform::Result<DesktopWallpaper> desktopWallpaper();

// Longest answer of gsettings read.
constexpr std::size_t GSETTINGS_ANSWER_MAX = 8192;

// The folder where programs keep the pictures they make wallpapers of (a Windows system kept
// them in its own folder): $XDG_DATA_HOME/backgrounds, else ~/.local/share/backgrounds, made
// (mode 0700) when missing.
platform::Result<std::string> wallpaperFolder();

// A file URI of an absolute path, reserved characters percent-encoded (RFC 3986, section 2.1).
std::string fileUri(const std::string& path);

} // namespace platform::shell
