/*
 * Sends each message straight to a sink or, while quiet, into a text log that can still be fetched
 * after the quiet period ends.
 */
#include "app/AppMessages.h"

namespace zel {

AppMessages::AppMessages(MessageSink* box) : m_box(box) {}

void AppMessages::SetBoxSink(MessageSink* box)
{
    m_box = box;
}

int AppMessages::ShowMessage(const std::string& text, unsigned type)
{
    if (!m_bQuiet) {
        // The cast gives both arms of the conditional the type MessageSink&.
        return (m_box != nullptr ? *m_box : static_cast<MessageSink&>(m_stderr))
            .ShowMessage(text, type);
    }
    std::string entry = text;
    if (entry.empty() || entry.back() != '\n') {
        entry += '\n';
    }
    entry += "--\n";
    m_strMessageLog += entry;
    return 0;
}

void AppMessages::SetQuiet(bool flag)
{
    m_bQuiet = flag;
    if (flag) {
        m_strMessageLog.clear();
    }
}

} // namespace zel
