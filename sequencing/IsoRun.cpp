#include "sequencing/IsoRun.h"

#include "instruments/profiler/ProfilerCalls.h"
#include "record/SecondMomentWidth.h"
#include "record/WindowVerdict.h"

#include "sequencing/RunHead.h"
#include "sequencing/RunSteps.h"
#include "sequencing/RunTexts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace zel {

namespace {

// The format must hold one integer conversion. Text beyond 63 characters is cut by snprintf, not
// written past the buffer.
void SetNumberedStatus(RunContext& run, const char* format, int number)
{
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    SetStatusText(run, text);
}

// Two revolutions of the scan head, truncated to whole milliseconds.
std::uint32_t SettleMs(float hertz)
{
    return RevolutionMs(2.0f, hertz);
}

} // namespace

void SayWidthsDiscarded(RunContext& run, std::uint16_t failed, std::uint16_t total)
{
    if (failed == 0) {
        return;
    }
    char text[192];
    std::snprintf(text, sizeof text, kTextWidthsDiscarded, failed + 1, total, failed);
    run.messages.ShowMessage(text, MB_ICONWARNING);
}

// The profiler acquisition the run may have switched on goes off with every end of the run.
void StopProfilerAcquisition(RunContext& run)
{
    if (run.profiler.m_pProfiler && ReadProfilerAcquisition(run)) {
        WriteProfilerAcquisition(run, FALSE);
    }
}

void CopyLiveProfile(DocumentData& data, std::uint16_t axis)
{
    CParameters& p = data.m_params;
    const std::uint32_t count =
        std::min<std::uint32_t>(data.m_nProfileSamples[axis],
                                static_cast<std::uint32_t>(p.m_pfProfileAmplitude[axis].size()));
    const float* amplitudes = data.m_pfProfileData[axis].get();
    const float* positions = data.m_pfProfilePositions[axis].get();
    // Both arrays are needed for a usable profile. If either is missing nothing is copied and the
    // point count becomes 0, which also keeps copy_n off a null pointer.
    const std::uint32_t copied = amplitudes && positions ? count : 0;
    std::copy_n(amplitudes, copied, p.m_pfProfileAmplitude[axis].begin());
    std::copy_n(positions, copied, p.m_pfProfilePosition[axis].begin());
    p.m_nProfilePoints[axis] = copied;
}

namespace {

// The live profile covers the region of interest, three widths wide: the second moments need
// the wings beyond it, so the kept profile is the whole aperture of the same revolution. False
// when the profiler does not give it.
bool ReadWholeAperture(RunContext& run, std::uint16_t axis, StoredAxisProfile& kept)
{
    using namespace profiler_calls;
    if (!run.profiler.m_pProfiler) {
        return false;
    }
    try {
        CProfilerAutomation& profiler = *run.profiler.m_pProfiler;
        const auto a = static_cast<std::int16_t>(axis);
        float start = 0.0f, end = 0.0f;
        ProfileVariants arrays;
        if (profiler.ObAsGetApertureLimits(a, &start, &end) != 0 || !arrays.Create() ||
            profiler.ObAsReadProfile(a, start, end, 1, &arrays.data, &arrays.positions) != 0) {
            return false;
        }
        const std::size_t n = ElementCount(arrays.data);
        if (n == 0 || ElementCount(arrays.positions) != n) {
            return false;
        }
        kept.amplitudes.resize(n);
        kept.positions.resize(n);
        CopyFloats(arrays.data, kept.amplitudes.data(), n);
        CopyFloats(arrays.positions, kept.positions.data(), n);
        return true;
    } catch (const COleException&) {
        kept.amplitudes.clear();
        kept.positions.clear();
        return false;
    }
}

// True when both axes' kept profiles give a second-moment width as precise as asked, or give
// none (a cut or empty profile that more revolutions would not mend).
bool PreciseEnough(const LocationProfiles& kept, std::uint16_t revolutions)
{
    for (const StoredAxisProfile& a : kept.axis) {
        std::vector<float> mean(a.amplitudes);
        for (float& v : mean) {
            v /= static_cast<float>(revolutions);
        }
        const SecondMomentWidthResult r = IsoSecondMomentWidth(a.positions, mean, revolutions);
        if (r.ok && r.relativeSigma > kKeptWidthRelativeSigma) {
            return false;
        }
    }
    return true;
}

// The second moments weigh the wings' noise heavily: while the noise leaves either axis's
// width less precise than kKeptWidthRelativeSigma, the next revolutions of the head (the stage
// still at the location) are added to the kept profiles, up to the run's limit, and the kept
// amplitudes become their mean. A revolution whose profile does not match the first is not
// added. Cancel Measurement is looked at before each wait; false when it was clicked.
constexpr int kRepeatedRevolutionsAllowed = 2;

bool AverageFurtherRevolutions(RunContext& run, LocationProfiles& kept)
{
    const std::uint16_t limit = std::max<std::uint16_t>(1, run.state.m_wKeptProfileRevolutions);
    std::uint16_t revolutions = 1;
    if (limit == 1 || PreciseEnough(kept, revolutions)) {
        return true;
    }
    const BOOL wasAcquiring = ReadProfilerAcquisition(run);
    if (!wasAcquiring && !WriteProfilerAcquisition(run, TRUE)) {
        return true;
    }
    bool cancelled = false;
    // One revolution and a millisecond: the head's clock is its own, so a wait of exactly one
    // turn may end just before the next revolution completes.
    const std::uint32_t wait = RevolutionMs(1.0f, run.data.m_params.m_fRotationFrequency) + 1;
    // The revolution read last, per axis. A read after the wait can still return it (the first
    // one after acquisition was switched on does, on the bench): a profile equal to it sample for
    // sample is that revolution again, which counted twice would weigh its noise double and make
    // the revolutions' count overstate the averaging. It is waited past, a few times at most.
    std::array<std::vector<float>, 2> last{kept.axis[0].amplitudes, kept.axis[1].amplitudes};
    int repeats = 0;
    while (revolutions < limit) {
        if (CheckCancel(run)) {
            cancelled = true;
            break;
        }
        run.clock.Sleep(wait);
        std::array<StoredAxisProfile, 2> next;
        bool read = true;
        for (std::uint16_t axis = 0; axis < 2 && read; ++axis) {
            read = ReadWholeAperture(run, axis, next[axis]) &&
                   next[axis].positions == kept.axis[axis].positions;
        }
        if (!read) {
            break;
        }
        if (next[0].amplitudes == last[0] && next[1].amplitudes == last[1]) {
            if (++repeats > kRepeatedRevolutionsAllowed) {
                break;
            }
            continue;
        }
        last = {next[0].amplitudes, next[1].amplitudes};
        for (std::uint16_t axis = 0; axis < 2; ++axis) {
            std::vector<float>& sum = kept.axis[axis].amplitudes;
            for (std::size_t i = 0; i < sum.size(); ++i) {
                sum[i] += next[axis].amplitudes[i];
            }
        }
        ++revolutions;
        if (PreciseEnough(kept, revolutions)) {
            break;
        }
    }
    for (StoredAxisProfile& a : kept.axis) {
        for (float& v : a.amplitudes) {
            v /= static_cast<float>(revolutions);
        }
        a.revolutions = static_cast<std::int16_t>(revolutions);
    }
    if (!wasAcquiring) {
        WriteProfilerAcquisition(run, FALSE);
    }
    return !cancelled;
}

} // namespace

bool KeepLocationProfiles(RunContext& run, float positionMm)
{
    DocumentData& data = run.data;
    LocationProfiles kept;
    kept.positionMm = positionMm;
    bool whole = true;
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        StoredAxisProfile& a = kept.axis[axis];
        a.gain = static_cast<std::int16_t>(run.profiler.m_wCurrentGain[axis]);
        a.filter = run.profiler.m_fCurrentFilter[axis];
        a.samplingResolutionUm = run.profiler.m_fCurrentSamplingResolution;
        a.profilerWidthUm = data.m_fCurrentWidth[axis];
        if (ReadWholeAperture(run, axis, a)) {
            continue;
        }
        whole = false;
        const float* amplitudes = data.m_pfProfileData[axis].get();
        const float* positions = data.m_pfProfilePositions[axis].get();
        if (amplitudes && positions) {
            a.amplitudes.assign(amplitudes, amplitudes + data.m_nProfileSamples[axis]);
            a.positions.assign(positions, positions + data.m_nProfileSamples[axis]);
        }
    }
    const bool going = !whole || AverageFurtherRevolutions(run, kept);
    data.m_profileCompanion.locations.push_back(std::move(kept));
    return going;
}

void StoreAxisResult(RunContext& run, std::uint16_t axis, BOOL atWaist)
{
    DocumentData& data = run.data;
    if (data.m_wCurrentMode != kModeIso) {
        return;
    }
    CParameters& p = data.m_params;
    p.m_fCentroid[axis] = data.m_fCurrentCentroid[axis];
    if (!atWaist) {
        p.m_lstWidth[axis].push_back(data.m_fCurrentWidth[axis]);
        return;
    }
    p.m_fWaistWidth[axis] = data.m_fCurrentWidth[axis];
    if (!p.m_bUsePreviousSettings) {
        HeadOf(run).StoreWaistSettings(run, axis);
    }
}

BOOL FailLocation(RunContext& run, const std::string& message, std::uint16_t failed,
                  std::uint16_t total)
{
    HeadOf(run).StopAcquisition(run);
    ReturnHome(run, kHomeCancel);
    run.messages.ShowMessage(message, MB_ICONERROR);
    SayWidthsDiscarded(run, failed, total);
    SendHint(run, HINT_LOCATION_DONE);
    return FALSE;
}

namespace {

// True when a profile read at this location has just given both widths: the live widths are
// zeroed before the read, so a failed or missing read leaves 0; and the width read of each axis
// (width, 50 % width, centroid) must succeed, as a refused value is no measurement either.
bool ReadFreshWidthsOnce(RunContext& run)
{
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        run.data.m_fCurrentWidth[axis] = 0.0f;
    }
    if (!run.profiler.m_pProfiler || !run.connection.AcquireProfiles()) {
        return false;
    }
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        if (!run.connection.ReadBeamWidths(axis)) {
            return false;
        }
        const float w = run.data.m_fCurrentWidth[axis];
        if (!std::isfinite(w) || w <= 0.0f) {
            return false;
        }
    }
    return true;
}

// ReadFreshWidthsOnce, from a further profile when a noisy one gave no width, as
// ReadWidthsAllowingNoise retries (each try acquires its own profile).
bool ReadFreshWidths(RunContext& run)
{
    for (int attempt = 0;; ++attempt) {
        if (ReadFreshWidthsOnce(run))
            return true;
        if (attempt == kNoisyReadingRetries || !run.profiler.m_pProfiler)
            return false;
    }
}

} // namespace

void SlitRunHead::BeginIso(RunContext& run, bool usePrevious)
{
    CParameters& p = run.data.m_params;
    if (!usePrevious) {
        p.m_lstSettings.clear();
    } else {
        run.connection.ApplySamplingResolution(p.m_fSamplingResolution);
        if (run.profiler.m_pProfiler) {
            WriteProfilerAcquisition(run, TRUE);
        }
    }
}

RunHead::Location SlitRunHead::MeasureIsoLocation(RunContext& run, std::uint16_t i, std::uint16_t n,
                                                  bool usePrevious)
{
    CParameters& p = run.data.m_params;
    // A location without a stored setting lets the profiler find the beam instead.
    if (usePrevious && i < p.m_lstSettings.size()) {
        const ScanHeadSettings setting = p.m_lstSettings[i];
        for (std::uint16_t axis = 0; axis < 2; ++axis) {
            run.connection.ApplyFilter(axis, setting.fFilter[axis]);
            run.connection.ApplyGain(axis, setting.wGain[axis]);
        }
        run.clock.Sleep(SettleMs(p.m_fRotationFrequency));
    } else if (!AutoFindBeam(run)) {
        StopProfilerAcquisition(run);
        ReturnHome(run, kHomeBeamNotFound);
        SayWidthsDiscarded(run, i, n);
        SendHint(run, HINT_LOCATION_DONE);
        return Location::failed;
    }

    if (!ReadFreshWidths(run)) {
        char text[128];
        std::snprintf(text, sizeof text, kTextNoFreshWidth, i + 1);
        FailLocation(run, run.profiler.m_pProfiler ? text : kTextProfilerLost, i, n);
        return Location::failed;
    }
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        CopyLiveProfile(run.data, axis);
        StoreAxisResult(run, axis, FALSE);
        run.data.m_isoWingsReach[axis].push_back(WingsReachTheEnds(
            run.data.m_pfProfileData[axis].get(), run.data.m_nProfileSamples[axis]));
    }
    if (!KeepLocationProfiles(run, p.m_lstPosition[i])) {
        // Cancel Measurement while further revolutions were averaged in.
        return Location::cancelled;
    }

    if (!usePrevious) {
        ScanHeadSettings setting{};
        for (std::uint16_t axis = 0; axis < 2; ++axis) {
            setting.fSamplingResolution = run.connection.ReadSamplingResolution(axis);
            setting.wGain[axis] = run.connection.ReadGain(axis);
            setting.fFilter[axis] = run.connection.ReadFilter(axis);
        }
        p.m_lstSettings.push_back(setting);
    }
    return Location::measured;
}

void SlitRunHead::StopAcquisition(RunContext& run)
{
    StopProfilerAcquisition(run);
}

void SlitRunHead::KeepWindow(RunContext& run)
{
    KeepHeadWindow(run);
}

BOOL MeasureIso(RunContext& run)
{
    CParameters& p = run.data.m_params;
    if (!PrepareInstruments(run, true, true)) {
        return FALSE;
    }
    RunHead& head = HeadOf(run);
    const auto n = static_cast<std::uint16_t>(p.m_lstPosition.size());
    p.m_lstWidth[0].clear();
    p.m_lstWidth[1].clear();
    for (std::vector<bool>& wings : run.data.m_isoWingsReach) {
        wings.clear();
    }
    run.data.m_profileCompanion = {p.m_fRotationFrequency, p.m_nBeamWidthMethod, {}};
    const bool usePrevious = p.m_bUsePreviousSettings != FALSE;
    head.BeginIso(run, usePrevious);

    for (std::uint16_t i = 0; i < n; ++i) {
        if (CheckCancel(run)) {
            head.StopAcquisition(run);
            ReturnHome(run, kHomeCancel);
            return FALSE;
        }
        SetNumberedStatus(run, kStatusMovingToPosition, i + 1);
        if (!MoveInRun(run, p.m_lstPosition[i])) {
            // The message is shown first: the return home overwrites the link's reason.
            head.StopAcquisition(run);
            ReturnHome(run, kHomeCancel);
            SayWidthsDiscarded(run, i, n);
            SendHint(run, HINT_LOCATION_DONE);
            return FALSE;
        }
        SetNumberedStatus(run, kStatusMeasuringPosition, i + 1);
        switch (head.MeasureIsoLocation(run, i, n, usePrevious)) {
        case RunHead::Location::measured:
            break;
        case RunHead::Location::failed:
            return FALSE;
        case RunHead::Location::cancelled:
            head.StopAcquisition(run);
            ReturnHome(run, kHomeCancel);
            return FALSE;
        }
        SendHint(run, HINT_LOCATION_DONE);
    }

    head.StopAcquisition(run);
    head.KeepWindow(run);
    HomeAfterRun(run);
    SetStatusText(run, "");
    return TRUE;
}

} // namespace zel
