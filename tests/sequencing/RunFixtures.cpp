/*
 * Wires a run context over fake services and supplies beam widths from plain functions. A test
 * passes one function per axis, such as those from GaussianWidth, to ExactBeamPoints; the search
 * phases then call Measure, and the test checks the visits it recorded.
 */
#include "tests/sequencing/RunFixtures.h"

#include <cmath>

namespace zel::test {

std::vector<std::string> RunServices::MessageTexts() const
{
    std::vector<std::string> texts;
    for (const auto& e : messages.entries) {
        texts.push_back(e.text);
    }
    return texts;
}

LightRun::LightRun()
    : connection(data, profiler,
                 ProfilerServices{services.messages, services.status, services.timer,
                                  services.cursor, services.popups, services.window, services.doc,
                                  0}),
      run{data,
          profiler,
          connection,
          motion,
          services.messages,
          services.status,
          services.doc,
          services.clock,
          services.pump,
          services.cursor,
          services.state}
{
}

SearchOutcome ExactBeamPoints::Measure(float z, MoveCheck check, float widths[2])
{
    visits.push_back(z);
    // The visit is recorded first, so a failing one counts too. An unnoticed failure still returns
    // widths for z; a noticed one leaves widths untouched.
    if (failMoveAt == static_cast<int>(visits.size()) && check == MoveCheck::noticed) {
        return SearchOutcome::failed;
    }
    widths[0] = static_cast<float>(m_width[0](z));
    widths[1] = static_cast<float>(m_width[1](z));
    return SearchOutcome::done;
}

ExactBeamPoints::Width GaussianWidth(double w0, double z0, double zr)
{
    return [=](double z) {
        // One zr from z0 the width is w0 · √2: 10 µm at 170 with zr = 10 gives 14.14 µm at 180. zr
        // must not be 0.
        const double u = (z - z0) / zr;
        return w0 * std::sqrt(1.0 + u * u);
    };
}

} // namespace zel::test
