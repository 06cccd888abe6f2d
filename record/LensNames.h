#pragma once
// The names of the lenses, by string id (1500 to 1513), as the string table holds them.
#include <cstdint>

namespace zel {

// The name of lens string `id`, or null when there is no such string.
const char* LensName(std::uint32_t id);

} // namespace zel
