// The profile companion's reader on untrusted bytes: what it takes must encode back to the same
// bytes (a file of the first version to bytes of the current one that read back alike), and its
// second-moment widths must be computable, with a precision, or refused.
#include "record/ProfileCompanion.h"
#include "record/SecondMomentWidth.h"
#include "tests/fuzz/FuzzInput.h"

#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zel;
    const std::span<const std::uint8_t> bytes(data, size);
    ProfileCompanion companion;
    std::string error;
    if (!DecodeProfileCompanion(bytes, companion, error)) {
        if (error.empty()) {
            fuzz::Broken("a refusal without a reason");
        }
        return 0;
    }
    const std::vector<std::uint8_t> encoded = EncodeProfileCompanion(companion);
    const bool current = bytes[8] == kProfileCompanionVersion;
    if (current && !std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) {
        fuzz::Broken("decode and encode differ");
    }
    ProfileCompanion again;
    if (!current && (!DecodeProfileCompanion(encoded, again, error) ||
                     EncodeProfileCompanion(again) != encoded)) {
        fuzz::Broken("an older version does not read back alike in the current one");
    }
    for (const LocationProfiles& l : companion.locations) {
        for (const StoredAxisProfile& a : l.axis) {
            const SecondMomentWidthResult r = IsoSecondMomentWidth(a.positions, a.amplitudes);
            if (r.ok == !r.refusal.empty()) {
                fuzz::Broken("a width with a refusal, or neither");
            }
            if (r.ok && !(r.relativeSigma >= 0.0)) {
                fuzz::Broken("a width whose precision is not a number");
            }
        }
    }
    return 0;
}
