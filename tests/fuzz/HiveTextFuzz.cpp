// The registry hive's text on untrusted bytes: a hive that parses formats to a text that parses
// to the same hive.
#include "platform/registry/RegistryHive.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zel;
    RegistryNode root;
    int line = 0;
    std::string error;
    if (!ParseHive(std::string_view(reinterpret_cast<const char*>(data), size), root, line,
                   error)) {
        return 0;
    }
    const std::string text = FormatHive(root);
    RegistryNode again;
    if (!ParseHive(text, again, line, error)) {
        fuzz::Broken("a formatted hive does not parse");
    }
    if (FormatHive(again) != text) {
        fuzz::Broken("format, parse and format differ");
    }
    return 0;
}
