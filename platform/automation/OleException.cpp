/*
 * Builds the automation exceptions, falling back to a code's standard description when no text is
 * given, and copies the text out within a size limit.
 */
#include "platform/automation/OleException.h"

namespace zel {

COleException::COleException(SCODE sc) : m_sc(sc), m_text(DescribeHResult(sc)) {}

COleException::COleException(SCODE sc, std::string text) : m_sc(sc), m_text(std::move(text))
{
    if (m_text.empty()) {
        m_text = DescribeHResult(sc);
    }
}

BOOL COleException::GetErrorMessage(std::string& text, unsigned maxChars) const
{
    text = m_text;
    const std::size_t room = maxChars > 0 ? maxChars - 1 : 0;
    if (text.size() > room) {
        // text[cut] is the first byte dropped. With room 4, "abcé" (5 bytes) has a continuation
        // byte at 4, so cut becomes 3 and "abc" remains.
        std::size_t cut = room;
        // Step back over continuation bytes so that no UTF-8 sequence is split.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
    }
    return TRUE;
}

// The base is initialised before the members, so it copies description before the move empties it.
COleDispatchException::COleDispatchException(std::string description, WORD wCode, SCODE scError,
                                             std::string source)
    : COleException(DISP_E_EXCEPTION, !description.empty()
                                          ? description
                                          : DescribeHResult(scError ? scError : DISP_E_EXCEPTION)),
      m_wCode(wCode), m_scError(scError), m_strDescription(std::move(description)),
      m_strSource(std::move(source))
{
}

void AfxThrowOleException(SCODE sc)
{
    throw COleException(sc);
}

} // namespace zel
