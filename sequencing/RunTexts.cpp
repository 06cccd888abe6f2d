/*
 * Maps the string numbers of the return home to their texts and gives nullptr for any other
 * number, which callers must test for.
 */
#include "sequencing/RunTexts.h"

namespace zel {

const char* RunString(unsigned id)
{
    switch (id) {
    case kStringBeamNotFoundId:
        return "Could not find the beam! Align the laser.";
    case kStringWaistOutsideId:
        return "Waist is out of the measurement limits.";
    default:
        return nullptr;
    }
}

} // namespace zel
