// The .zel reader on untrusted bytes: a file that loads must store, reload and store again to
// the same bytes, and give its ASCII report.
#include "platform/archive/Archive.h"
#include "platform/core/MessageSink.h"
#include "record/AsciiReport.h"
#include "record/DocumentData.h"
#include "record/MeasurementFile.h"
#include "tests/fuzz/FuzzInput.h"

#include <span>

namespace {

class QuietSink final : public zel::MessageSink {
public:
    int ShowMessage(const std::string&, unsigned) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zel;
    QuietSink sink;
    DocumentData doc;
    try {
        LoadMeasurement(std::span<const std::uint8_t>(data, size), doc.m_params, sink);
    } catch (const CArchiveException&) {
        return 0;
    }
    const std::vector<std::uint8_t> first = StoreMeasurement(doc.m_params);
    DocumentData again;
    try {
        LoadMeasurement(first, again.m_params, sink);
    } catch (const CArchiveException&) {
        fuzz::Broken("a stored record does not load");
    }
    if (StoreMeasurement(again.m_params) != first) {
        fuzz::Broken("store, reload and store differ");
    }
    static_cast<void>(AsciiReportText(doc));
    return 0;
}
