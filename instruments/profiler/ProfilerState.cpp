/*
 * Defines the constructor and destructor where CProfilerAutomation is a complete type, which its
 * unique_ptr member needs for deletion.
 */
#include "instruments/profiler/ProfilerState.h"

#include "instruments/profiler/ProfilerAutomation.h"

namespace zel {

ProfilerState::ProfilerState() = default;
ProfilerState::~ProfilerState() = default;

} // namespace zel
