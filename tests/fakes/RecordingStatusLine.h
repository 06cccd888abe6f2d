#pragma once
// A status line that remembers every text written to it.
#include "platform/core/StatusLine.h"

#include <string>
#include <vector>

namespace zel::test {

class RecordingStatusLine final : public StatusLine {
public:
    void SetStatusText(int pane, const std::string& text) override
    {
        panes.push_back(pane);
        texts.push_back(text);
    }
    std::vector<int> panes;
    std::vector<std::string> texts;
};

} // namespace zel::test
