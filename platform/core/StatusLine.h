#pragma once
// Progress texts of the runs go to pane 0 of the main window's status line; the main frame
// implements this, tests record it.
#include <string>

namespace zel {

class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Sets the pane's text and repaints it at once: callers are usually inside a run that does
    // not return to the event loop.
    virtual void SetStatusText(int pane, const std::string& text) = 0;
};

} // namespace zel
