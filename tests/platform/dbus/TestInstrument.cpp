/*
 * Builds a dispatch table whose members are small lambdas over one shared TestInstrumentState, so
 * a test that holds the same state can see which thread served a call and change what the object
 * does. By-reference arguments are read with Deref and answered with WriteThrough, while the
 * return value travels separately. Failures are raised as COleDispatchException.
 */
#include "tests/platform/dbus/TestInstrument.h"

#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

namespace zel::test {

std::shared_ptr<DispatchTable> MakeTestInstrument(std::shared_ptr<TestInstrumentState> state)
{
    // Echo, Fill, ReadProfile, Scale and reading Mode record the serving thread; the other members
    // leave lastCallThread as it was. The captured shared_ptr keeps the state alive as long as the
    // table's lambdas.
    auto note = [state] { state->lastCallThread = std::this_thread::get_id(); };
    using Args = const std::vector<Variant>&;
    return std::make_shared<DispatchTable>(std::vector<DispatchMember>{
        DispatchMember::Method("Echo", 10, {VT_VARIANT}, VT_VARIANT,
                               [note](Args a) {
                                   note();
                                   return a[0];
                               }),
        // Each output is the input changed in a way that shows it travelled both ways.
        DispatchMember::Method(
            "Fill", 11,
            {VT_BYREF | VT_I2, VT_BYREF | VT_I4, VT_BYREF | VT_R4, VT_BYREF | VT_R8,
             VT_BYREF | VT_BOOL, VT_BYREF | VT_BSTR, VT_BYREF | VT_ERROR, VT_BYREF | VT_DATE,
             VT_BYREF | VT_UI4, VT_BYREF | VT_VARIANT},
            VT_ERROR,
            [note](Args a) {
                note();
                // Adding 1 widens to int, so the cast brings the value back to 16 bits to match
                // the VT_I2 reference.
                a[0].WriteThrough(Variant(std::int16_t(a[0].Deref().GetI2() + 1)));
                a[1].WriteThrough(Variant(a[1].Deref().GetI4() * 2));
                a[2].WriteThrough(Variant(a[2].Deref().GetR4() * 2.0f));
                a[3].WriteThrough(Variant(a[3].Deref().GetR8() / 2.0));
                a[4].WriteThrough(Variant::Bool(!a[4].Deref().GetBool()));
                a[5].WriteThrough(Variant(a[5].Deref().GetBstr() + "!"));
                // The input does not matter here: the output is a fixed failure code, while the
                // call itself still returns S_OK below.
                a[6].WriteThrough(Variant::Error(OLE_E_CANT_BINDTOSOURCE));
                a[7].WriteThrough(Variant::Date(a[7].Deref().GetDate() + 1.0));
                a[8].WriteThrough(Variant(a[8].Deref().GetUI4() + 1u));
                // A by-reference VARIANT can take an array, so this output is an array of two
                // whatever came in.
                SafeArray serials(VT_UI4, 2);
                serials.Data<std::uint32_t>()[0] = 1001;
                serials.Data<std::uint32_t>()[1] = 1002;
                a[9].WriteThrough(Variant(std::move(serials)));
                return Variant::Error(S_OK);
            }),
        // count = end - start samples; data[i] = i * step, positions[i] = start + i.
        DispatchMember::Method(
            "ReadProfile", 12,
            {VT_I2, VT_R4, VT_R4, VT_I2, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT}, VT_ERROR,
            [note](Args a) {
                note();
                const float start = a[1].GetR4();
                // The cast drops the fraction. Start 10, end 14.5 and step 3 give four samples:
                // data 0, 3, 6, 9 at positions 10, 11, 12, 13.
                const auto count = static_cast<ULONG>(a[2].GetR4() - start);
                SafeArray data(VT_R4, count);
                SafeArray positions(VT_R4, count);
                for (ULONG i = 0; i < count; ++i) {
                    data.Data<float>()[i] = float(i) * a[3].GetI2();
                    positions.Data<float>()[i] = start + float(i);
                }
                a[4].WriteThrough(Variant(std::move(data)));
                a[5].WriteThrough(Variant(std::move(positions)));
                // Both arrays are filled even when the first argument is neither 0 nor 1; the
                // result 1 is then a success code other than S_OK, not a failure.
                return Variant::Error(a[0].GetI2() == 0 || a[0].GetI2() == 1 ? S_OK : 1);
            }),
        DispatchMember::Method("Scale", 13, {VT_I2, VT_R4}, VT_R4,
                               [note](Args a) {
                                   note();
                                   return Variant(a[0].GetI2() * a[1].GetR4());
                               }),
        DispatchMember::Method("Refuse", 14, {}, VT_ERROR,
                               [](Args) -> Variant {
                                   throw COleDispatchException(kRefusalText, 0,
                                                               OLE_E_CANT_BINDTOSOURCE);
                               }),
        DispatchMember::Method("Hang", 15, {}, VT_ERROR,
                               [state](Args) -> Variant {
                                   if (!state->hang) {
                                       throw COleDispatchException("Hang is not offered here");
                                   }
                                   state->hang();
                                   // pause returns after a handled signal, so the loop is what
                                   // keeps the call from ending.
                                   for (;;) {
                                       ::pause();
                                   }
                               }),
        DispatchMember::Method("Quit", 16, {}, VT_EMPTY,
                               [](Args) {
                                   // A zero timer fires only once control is back in the event
                                   // loop, so this handler returns before the application quits.
                                   QTimer::singleShot(0, QCoreApplication::instance(),
                                                      &QCoreApplication::quit);
                                   return Variant();
                               }),
        DispatchMember::Property(
            "Mode", 1, VT_I4,
            [state, note] {
                note();
                return Variant(state->mode);
            },
            [state](const Variant& v) { state->mode = v.GetI4(); }),
        DispatchMember::Property(
            "ProcessId", 2, VT_I4, [] { return Variant(std::int32_t(::getpid())); }, nullptr),
    });
}

} // namespace zel::test
