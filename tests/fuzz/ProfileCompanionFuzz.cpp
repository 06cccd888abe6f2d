// The companion file's reader on untrusted bytes: what it takes must encode to bytes that read
// back alike (a file of an earlier version, with sections it skipped or in another order, to the
// current form), and its second-moment widths must be computable, with a precision, or refused.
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
    CompanionFile companion;
    std::string error;
    if (!DecodeCompanionFile(bytes, companion, error)) {
        if (error.empty()) {
            fuzz::Broken("a refusal without a reason");
        }
        return 0;
    }
    const std::vector<std::uint8_t> encoded = EncodeCompanionFile(companion);
    CompanionFile again;
    if (!DecodeCompanionFile(encoded, again, error) || EncodeCompanionFile(again) != encoded) {
        fuzz::Broken("what was read does not read back alike in the current version");
    }
    for (const LocationProfiles& l : companion.profiles.locations) {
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
