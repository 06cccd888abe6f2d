#pragma once
// The path of the installed obconfig, which Elevate starts instead of a copy run from the user's
// own data folder. It is kept in a slot of the program's own bytes, behind a marker, so that
// `cmake --install` can write the path of the prefix it installs to into the installed program
// (zel-set-installed-path); the build tree's program holds the path of the configured prefix.
#include <cstddef>

namespace zel {

inline constexpr char kInstalledPathMarker[] = "zel-obconfig-installed-path:";
// Marker, path and the NULs after it.
inline constexpr std::size_t kInstalledPathSlotSize = 1024;

} // namespace zel
