/*
 * Builds an automation object from a table of handlers that answer with constants or, for a
 * profile, with a computed curve. Each method handler picks its arguments by position, writes its
 * results through the by-reference ones and returns S_OK as an error variant for the call's
 * status. No handler reads a[0], so both axes get the same answers. The acquisition flag is the
 * one value a caller can change.
 */
#include "bench/common/LeanProfiler.h"

#include "instruments/profiler/ProfilerInterface.h"
#include "platform/automation/DispatchTable.h"
#include "platform/automation/SafeArray.h"

#include <vector>

namespace zel {

std::shared_ptr<IDispatch> MakeLeanProfiler()
{
    using Args = const std::vector<Variant>&;
    using M = ProfilerMember;
    // Captured by value in each method handler, because the handlers live on in the returned table
    // after this function's locals are gone.
    const auto ok = [] { return Variant::Error(S_OK); };
    // Shared because the getter and setter are separate closures that must see one value. Each
    // object made here has its own flag, and ReadProfile answers whether it is set or not.
    auto acquisition = std::make_shared<BOOL>(FALSE);
    return std::make_shared<DispatchTable>(std::vector<DispatchMember>{
        DeclaredMethod(M::GetApertureLimits,
                       [ok](Args a) {
                           a[1].WriteThrough(Variant(0.0f));
                           a[2].WriteThrough(Variant(9000.0f));
                           return ok();
                       }),
        DeclaredMethod(M::GetNumberOfROIs,
                       [ok](Args a) {
                           a[1].WriteThrough(Variant(std::int16_t(1)));
                           return ok();
                       }),
        DeclaredMethod(M::GetROI,
                       [ok](Args a) {
                           a[2].WriteThrough(Variant(2500.0f));
                           a[3].WriteThrough(Variant(6500.0f));
                           a[4].WriteThrough(Variant::Bool(TRUE));
                           return ok();
                       }),
        DeclaredMethod(M::ReadProfile,
                       [ok](Args a) {
                           constexpr int n = kLeanProfileSamples;
                           SafeArray data(VT_R4, n);
                           SafeArray positions(VT_R4, n);
                           const float start = a[1].GetR4();
                           // Dividing by n rather than n - 1 leaves out the window's end: -2000 to
                           // 2000 gives a step of 4 and a last position of 1996.
                           const float step = (a[2].GetR4() - start) / n;
                           for (int i = 0; i < n; ++i) {
                               // Measured from the middle sample, so the peak of 4000 stays at the
                               // window's centre wherever the window lies. With a step of 4,
                               // sample 525 has x = 100 and the value 4000 / (1 + 1) = 2000.
                               const float x = step * float(i - n / 2);
                               positions.Data<float>()[i] = start + step * float(i);
                               data.Data<float>()[i] = 4000.0f / (1.0f + x * x * 1e-4f);
                           }
                           a[4].WriteThrough(Variant(std::move(data)));
                           a[5].WriteThrough(Variant(std::move(positions)));
                           return ok();
                       }),
        DeclaredMethod(M::GetBeamWidth,
                       [ok](Args a) {
                           // The clip level in a[2] is not read: requests for 13.5 and 50 both get
                           // this width, which is not derived from the curve above.
                           a[3].WriteThrough(Variant(812.5f));
                           return ok();
                       }),
        DeclaredMethod(M::GetBeamWidth4Sigma,
                       [ok](Args a) {
                           a[2].WriteThrough(Variant(1380.0f));
                           return ok();
                       }),
        DeclaredMethod(M::GetCentroidPosition,
                       [ok](Args a) {
                           a[2].WriteThrough(Variant(-3.25f));
                           return ok();
                       }),
        DeclaredMethod(M::GetGain,
                       [ok](Args a) {
                           a[1].WriteThrough(Variant(std::int16_t(8)));
                           return ok();
                       }),
        DeclaredMethod(M::GetFilter,
                       [ok](Args a) {
                           a[1].WriteThrough(Variant(1.0f));
                           return ok();
                       }),
        DeclaredProperty(
            M::DataAcquisition, [acquisition] { return Variant::Bool(*acquisition); },
            [acquisition](const Variant& v) { *acquisition = v.GetBool(); }),
    });
}

} // namespace zel
