// The CSV import of positions and widths on untrusted text.
#include "tests/fuzz/FuzzInput.h"
#include "tools/CsvTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel::CsvWidthTable table;
    std::string error;
    const bool ok = zel::ParseCsvWidthTable(std::string(reinterpret_cast<const char*>(data), size),
                                            table, error);
    if (!ok && error.empty()) {
        zel::fuzz::Broken("a refused table without a reason");
    }
    return 0;
}
