// The profiler connection on replies from untrusted bytes: an in-process automation object
// under the profiler's ProgID answers every call from the input (raised errors, refusals, out
// values of any size and type, arrays where numbers belong), while the connection, the scan
// window, the live buffers and the settings run over it.
#include "instruments/profiler/ProfilerConnection.h"
#include "platform/automation/ClassFactories.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"
#include "record/DocumentData.h"
#include "tests/fuzz/FuzzInput.h"

#include <map>
#include <memory>

namespace {

using namespace zel;
using fuzz::FuzzInput;

// One byte stream picks both the steps of a run and the replies to them, so an input replays
// exactly. The factory lambda takes no input, hence a global. It is set before the first call that
// can reach Invoke and cleared after DisconnectProfiler; Invoke uses it without a null check, so
// calls belong inside that span.
FuzzInput* g_input = nullptr;

Variant Number(FuzzInput& in)
{
    switch (in.Byte() % 5) {
    case 0:
        return Variant(in.Value<std::int16_t>());
    case 1:
        return Variant(in.Value<std::int32_t>());
    case 2:
        return Variant(in.Value<float>());
    case 3:
        return Variant::Bool(in.Byte() & 1);
    default:
        return Variant(in.Text(8));
    }
}

// Builds 0 to 39 elements with a lower bound of -1, 0 or 1, so a reader can't count on either a
// length or an index base. A bound byte of 5 gives 5 % 3 - 1 = 1.
Variant Array(FuzzInput& in)
{
    const ULONG n = in.Byte() % 40;
    const VARTYPE types[] = {VT_R4, VT_VARIANT, VT_UI4, VT_I2};
    const VARTYPE type = types[in.Byte() % 4];
    SafeArray array(type, n, static_cast<LONG>(in.Byte() % 3) - 1);
    for (ULONG i = 0; i < n; ++i) {
        const LONG index = array.LowerBound() + static_cast<LONG>(i);
        switch (type) {
        case VT_R4:
            array.PutElement(index, Variant(in.Value<float>()));
            break;
        case VT_UI4:
            array.PutElement(index, Variant(in.Value<std::uint32_t>()));
            break;
        case VT_I2:
            array.PutElement(index, Variant(in.Value<std::int16_t>()));
            break;
        // A VT_VARIANT array can mix integers, floats, booleans and texts, since each element
        // draws its own type.
        default:
            array.PutElement(index, Number(in));
            break;
        }
    }
    return Variant(std::move(array));
}

class FuzzProfiler final : public IDispatch {
public:
    HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override
    {
        // The new id is worked out before the insertion: the first name gets 1, the second 2. A
        // repeated name keeps its first id, because emplace leaves an existing entry alone.
        const auto [it, added] = m_ids.emplace(name, static_cast<DISPID>(m_ids.size() + 1));
        dispid = it->second;
        return S_OK;
    }

    // The member asked for plays no part in the answer. Two selector values in ten fail the call;
    // otherwise the by-reference arguments are filled first, then the result.
    HRESULT Invoke(DISPID, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* excepInfo, unsigned*) override
    {
        FuzzInput& in = *g_input;
        switch (in.Byte() % 10) {
        case 0:
            if (excepInfo != nullptr) {
                excepInfo->scode = E_FAIL;
                excepInfo->description = in.Text(16);
            }
            return DISP_E_EXCEPTION;
        case 1:
            return E_FAIL;
        default:
            break;
        }
        for (const Variant& a : args) {
            // By-value arguments are skipped without using up a byte. One in four selector values
            // leaves a by-reference argument unwritten, so the caller meets its own initial value
            // again.
            if (!a.IsByRef() || (in.Byte() & 3) == 0) {
                continue;
            }
            try {
                // Only a reference to a VARIANT can receive an array; other references get a
                // scalar, whatever their type.
                a.WriteThrough(a.BaseType() == VT_VARIANT && (in.Byte() & 1) ? Array(in)
                                                                             : Number(in));
            } catch (const COleException&) {
                // The exception ends here as a failure code. Arguments written earlier in the loop
                // keep their new values, so the caller can see a half-filled call.
                return DISP_E_TYPEMISMATCH;
            }
        }
        if (result != nullptr) {
            if ((flags & DISPATCH_PROPERTYGET) != 0) {
                *result = Number(in);
            } else {
                // Status bytes below 200 report 0, so most method calls go through; a byte of 230
                // is returned as 230.
                const std::uint8_t status = in.Byte();
                *result = Variant::Error(status < 200 ? 0 : status);
            }
        }
        return S_OK;
    }

private:
    std::map<std::string, DISPID> m_ids;
};

// One object fills all seven service references, and its methods return at once, so no run waits
// or opens a window.
class Quiet final : public MessageSink,
                    public StatusLine,
                    public AcquisitionTimer,
                    public WaitCursor,
                    public BusyPopupFactory,
                    public ProfilerWindow,
                    public CDocument {
public:
    int ShowMessage(const std::string&, unsigned) override { return 0; }
    void SetStatusText(int, const std::string&) override {}
    unsigned Arm() override { return 1; }
    void DiscardQueuedTicks() override {}
    void Begin() override {}
    void End() override {}
    std::unique_ptr<BusyPopup> Create() override { return nullptr; }
    void FocusMainWindow() override {}
    void Sleep(unsigned) override {}
    // No reply, however odd, may drive the connection to a fatal exit, so reaching this counts as
    // a finding.
    void FatalExit(const std::string&) override { fuzz::Broken("a fatal exit"); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    g_input = &input;
    // Static, because the fuzzer calls this function many times in one process and the ProgID
    // needs registering once.
    static ClassFactoryRegistration registration(
        "Tamrel-Orbelant", [](const std::string&) { return std::make_shared<FuzzProfiler>(); });
    Quiet quiet;
    DocumentData doc;
    ProfilerState state;
    ProfilerServices services{quiet, quiet, quiet, quiet, quiet, quiet, quiet, 0};
    ProfilerConnection connection(doc, state, services);
    doc.m_wCurrentMode = static_cast<std::uint16_t>(1 + input.Byte() % 3);
    connection.EnsureProfiler();
    for (int step = 0; step < 12 && !input.Empty(); ++step) {
        const std::uint16_t axis = input.Byte() & 1;
        switch (input.Byte() % 9) {
        case 0:
            connection.AcquireProfiles();
            break;
        case 1:
            connection.SetAcquisition(input.Byte() & 1);
            break;
        case 2:
            connection.ReadBeamWidths(axis);
            break;
        case 3:
            connection.SizeProfileBuffers();
            break;
        case 4:
            connection.ApplyRotationFrequency(input.Value<float>());
            break;
        case 5:
            connection.ReadGain(axis);
            connection.ReadFilter(axis);
            break;
        case 6:
            // A COleException is an accepted outcome of this step alone; from the other steps it
            // would escape and end the run as a failure.
            try {
                connection.SelectScanHead(TRUE);
            } catch (const COleException&) {
            }
            break;
        case 7:
            connection.ApplySamplingResolution(input.Value<float>());
            break;
        case 8:
            connection.EnsureProfiler();
            break;
        }
        // Checked after each step, whichever it was: a positive sample count requires both the
        // data and the position buffer of that axis.
        for (int a = 0; a < 2; ++a) {
            if (doc.m_nProfileSamples[a] > 0 &&
                (!doc.m_pfProfileData[a] || !doc.m_pfProfilePositions[a])) {
                fuzz::Broken("a sample count without its buffers");
            }
        }
    }
    connection.DisconnectProfiler();
    g_input = nullptr;
    return 0;
}
