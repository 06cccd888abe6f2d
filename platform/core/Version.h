#pragma once
// The one version of the build, which every program shows with --version. It comes from the
// project's version in the build files.
#include <string>

namespace zel {

// The version alone, "0.1.0": what the results store keeps with each measurement.
const char* ZelVersion();

// The first line of a program's --version: "zeltool (Zel) 0.1.0".
std::string VersionLine(const std::string& program);

} // namespace zel
