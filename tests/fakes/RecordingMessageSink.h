#pragma once
// A message sink that remembers every message, for tests that check what the user was told.
#include "platform/core/MessageSink.h"

#include <string>
#include <vector>

namespace zel::test {

class RecordingMessageSink final : public MessageSink {
public:
    struct Entry {
        std::string text;
        unsigned type;
    };
    int ShowMessage(const std::string& text, unsigned type) override
    {
        entries.push_back({text, type});
        return 0;
    }
    std::vector<Entry> entries;
};

} // namespace zel::test
