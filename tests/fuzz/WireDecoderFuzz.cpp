// The automation wire decoder on untrusted bytes, with the server's reference slots: a decoded
// list encodes and decodes again.
#include "platform/automation/VariantCodec.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zel;
    std::vector<WireValue> values;
    std::string error;
    if (!DecodeVariants(data, size, values, error)) {
        if (error.empty()) {
            fuzz::Broken("a refused list without a reason");
        }
        return 0;
    }
    const std::size_t count = values.size();
    ReferenceSlots slots(std::move(values));
    static_cast<void>(slots.TakeOutputs());
    std::vector<std::uint8_t> bytes;
    EncodeVariants(slots.Arguments(), bytes);
    std::vector<WireValue> again;
    if (!DecodeVariants(bytes.data(), bytes.size(), again, error) || again.size() != count) {
        fuzz::Broken("an encoded list does not decode");
    }
    return 0;
}
