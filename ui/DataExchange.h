#pragma once
// The data exchange between the form's bound fields and their controls: numbers shown with six
// significant digits, typed numbers taken back only when the whole text is a number, the Go
// position range-checked, and the prompts shown through the message sink when a text is
// refused. Works on the control model.
#include "platform/forms/ControlModel.h"
#include "ui/ViewState.h"

#include <optional>
#include <string>

namespace zel {

class MessageSink;

// The prompts of a refused number ("%.*g" limits, precision 6).
inline constexpr const char* kNumberPrompt = "Please enter a number.";
std::string RangePrompt(double lo, double hi); // "Please enter a number between 0 and 500."

// A float as the exchange shows it: "%.*g" with precision 6 (633 for 633.0).
std::string FormatExchangeNumber(double value);
// The number `text` holds: leading white space skipped, then an optional sign, digits with an
// optional decimal point and an optional exponent, and nothing after it (a trailing blank
// included). Empty when the text holds anything else, or a number too large for a float.
std::optional<float> ParseExchangeNumber(const std::string& text);
// The leading number of `text` and where it ends, as the C library's conversion finds it
// (leading white space skipped); a text without a number gives 0 at position 0.
struct LeadingNumber {
    double value = 0.0;
    std::size_t end = 0; // index after the number; 0 when there is none
};
LeadingNumber ScanLeadingNumber(const std::string& text);

// Shows every bound field in its control, in the exchange order; a control already showing
// that text is left alone.
void ShowFields(ControlModel& model, const BoundFields& fields);
// Takes every bound field back from its control. On the first text that is refused, the
// prompt goes to `sink` (exclamation icon), the control gets the focus, and the result is
// false with `fields` unchanged: the exchange succeeds or fails as a whole.
bool TakeFields(ControlModel& model, BoundFields& fields, MessageSink& sink);
// DoDataExchange: TakeFields when `saveAndValidate`, otherwise ShowFields (always true).
bool DoDataExchange(ControlModel& model, BoundFields& fields, MessageSink& sink,
                    bool saveAndValidate);

} // namespace zel
