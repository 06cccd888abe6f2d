#pragma once
// The application's one way of telling the user something. Outside an automation call each
// message goes to the box sink (a window's message box, standard error, a test recorder); while
// a call is in progress ("quiet") messages are collected in a log that the call hands back.
#include "platform/core/MessageSink.h"

#include <string>

namespace zel {

class AppMessages : public MessageSink {
public:
    // `box` must outlive this object; null writes to standard error.
    explicit AppMessages(MessageSink* box = nullptr);

    // The window replaces the box sink once it exists.
    void SetBoxSink(MessageSink* box);

    // Not quiet: the box's result. Quiet: appends the text, a "\n" when it does not end in one,
    // and "--\n" to the log, and returns 0.
    int ShowMessage(const std::string& text, unsigned type) override;

    // TRUE enters an automation call and empties the log; FALSE leaves it and keeps the log.
    void SetQuiet(bool flag);

    bool m_bQuiet = false;
    std::string m_strMessageLog;

private:
    MessageSink* m_box;
    StderrMessageSink m_stderr;
};

} // namespace zel
