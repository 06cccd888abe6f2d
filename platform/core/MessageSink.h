#pragma once
// The one way the program tells the user something: a text and a message-box type. A window
// shows a box, a program without a window writes standard error, a test records the call.
#include <string>
#include <vector>

namespace zel {

// Message-box types; none of them asks a question, so callers never use the result.
enum : unsigned {
    MB_OK = 0x00,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Returns the box's result (0 where there is no box).
    virtual int ShowMessage(const std::string& text, unsigned type) = 0;
};

// Writes each message to standard error, one block per message, with its kind in front.
class StderrMessageSink final : public MessageSink {
public:
    int ShowMessage(const std::string& text, unsigned type) override;
};

// Keeps each message's text, for a caller that reports them in its own way (a file reader's
// notes on an old file).
class CollectingMessageSink final : public MessageSink {
public:
    int ShowMessage(const std::string& text, unsigned) override
    {
        notes.push_back(text);
        return 0;
    }
    std::vector<std::string> notes;
};

} // namespace zel
