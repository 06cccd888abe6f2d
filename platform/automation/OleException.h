#pragma once
// The automation errors: COleException carries a failing result code and its text (a failed
// name look-up or invocation, a failed creation, an error a caller raises with a status);
// COleDispatchException is the exception a server reported, with the server's own description.
// Catching COleException catches both.
#include "platform/automation/AutomationTypes.h"

#include <exception>
#include <string>

namespace zel {

class COleException : public std::exception {
public:
    // The text is the standard description of the code.
    explicit COleException(SCODE sc);
    COleException(SCODE sc, std::string text);

    const char* what() const noexcept override { return m_text.c_str(); }
    const std::string& GetErrorText() const { return m_text; }
    // Copies the text into `text`, cut to fit a buffer of `maxChars` characters including its
    // terminating zero (never inside a UTF-8 sequence). Returns TRUE.
    BOOL GetErrorMessage(std::string& text, unsigned maxChars = 256) const;

    SCODE m_sc;

protected:
    std::string m_text;
};

// m_sc is DISP_E_EXCEPTION; the text is the description, or when the server gave none the
// standard description of m_scError (of DISP_E_EXCEPTION when that is 0 too).
class COleDispatchException : public COleException {
public:
    COleDispatchException(std::string description, WORD wCode = 0, SCODE scError = 0,
                          std::string source = {});

    WORD m_wCode;
    SCODE m_scError;
    std::string m_strDescription;
    std::string m_strSource;
};

[[noreturn]] void AfxThrowOleException(SCODE sc);

} // namespace zel
