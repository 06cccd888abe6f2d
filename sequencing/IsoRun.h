#pragma once
// The ISO measurement run: the widths of both axes at every location of the record's location
// list, with the profiler finding the beam at each location (and the settings it chose kept) or
// the settings of an earlier run re-applied; the stage goes home at the end. Also the storing of
// one axis's last read into the record, shared with the waist measurement.
#include "sequencing/RunContext.h"

#include <cstdint>
#include <string>

namespace zel {

// TRUE when every location was measured and the stage sent home; FALSE after a cancel or a
// failed beam finding, when the stage is home and the measured data reset.
BOOL MeasureIso(RunContext& run);

// In the ISO mode only: the live centroid into m_fCentroid and, with `atWaist` FALSE, the live
// width appended to the axis's width list; with `atWaist` TRUE the live width into
// m_fWaistWidth and, unless "use previous settings" is set, the gain, filter and sampling
// resolution read from the profiler.
void StoreAxisResult(RunContext& run, std::uint16_t axis, BOOL atWaist);

// The profiler acquisition a run may have switched on goes off with every end of the run.
void StopProfilerAcquisition(RunContext& run);

// After a fault at location `failed` (0-based) of `total`: says how many widths the reset threw
// away, when there were any. A cancel says nothing; the user chose it.
void SayWidthsDiscarded(RunContext& run, std::uint16_t failed, std::uint16_t total);

// A location that could not be measured ends the run: the head's acquisition off, the stage
// home with the measured data reset (so no width stands for a location the stage did not
// reach), then `message`, which names the cause. FALSE.
BOOL FailLocation(RunContext& run, const std::string& message, std::uint16_t failed,
                  std::uint16_t total);

// Copies the live profile of `axis` into the record's profile arrays, at most their capacity;
// m_nProfilePoints becomes the number copied.
void CopyLiveProfile(DocumentData& data, std::uint16_t axis);
// The relative precision of the second-moment widths that a location's kept profiles are
// averaged towards.
inline constexpr double kKeptWidthRelativeSigma = 0.005;

// Keeps both axes' whole-aperture profiles, with the settings they were taken with, as the
// location's entry of the document's profile companion; while their noise leaves a
// second-moment width less precise than kKeptWidthRelativeSigma, further revolutions are
// averaged in, up to the run state's limit. False when Cancel Measurement was clicked meanwhile.
bool KeepLocationProfiles(RunContext& run, float positionMm);

} // namespace zel
