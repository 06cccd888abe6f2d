#pragma once
// A profiler that answers the members of a live acquisition tick at once with fixed values, so
// that benchmarks measure the client's and the transport's work and not a scan simulation. Built
// from the profiler interface's one declaration.
#include "platform/automation/Dispatch.h"

#include <memory>

namespace zel {

// Samples in every profile the lean profiler hands back.
inline constexpr int kLeanProfileSamples = 1000;

// Aperture limits 0-9000 µm, one ROI per axis (2500-6500 µm), profiles of kLeanProfileSamples
// samples spread over the requested window whatever the step, fixed widths, centroid, gain and
// filter, and the acquisition property.
std::shared_ptr<IDispatch> MakeLeanProfiler();

} // namespace zel
