/*
 * Hands out the build's ZEL_VERSION, bare or behind a program's name and "(Zel)".
 */
#include "platform/core/Version.h"

#ifndef ZEL_VERSION
#error "ZEL_VERSION is set by the build"
#endif

namespace zel {

const char* ZelVersion()
{
    return ZEL_VERSION;
}

std::string VersionLine(const std::string& program)
{
    return program + " (Zel) " + ZEL_VERSION;
}

} // namespace zel
