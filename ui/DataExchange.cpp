/*
 * Moves values between BoundFields and the form's controls through one table, kBindings, which
 * ShowFields and TakeFields both walk from top to bottom. Numbers go out through
 * FormatExchangeNumber and come back through ParseExchangeNumber, which accepts a text only if
 * ScanLeadingNumber consumed all of it. TakeFields fills a copy and assigns it at the end, so a
 * refused text leaves the caller's fields as they were.
 */
#include "ui/DataExchange.h"

#include "platform/core/MessageSink.h"
#include "ui/TextFormat.h"

#include <cctype>
#include <cfloat>
#include <cmath>

namespace zel {

namespace {

bool IsSpace(char c)
{
    // isspace is undefined for negative values other than EOF, so a plain char must pass through
    // unsigned char first.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Inclusive limits for the bindings marked ranged: 0 and 500 themselves pass. The prompt is built
// from the same constants, so text and check agree.
constexpr double kGoMin = 0.0;
constexpr double kGoMax = 500.0;

} // namespace

std::string RangePrompt(double lo, double hi)
{
    return "Please enter a number between " + FormatExchangeNumber(lo) + " and " +
           FormatExchangeNumber(hi) + ".";
}

std::string FormatExchangeNumber(double value)
{
    // Six significant digits, so a round trip can lose precision: 1234.567 is shown as 1234.57 and
    // 1234567 as 1.23457e+06.
    return FormatText("%.*g", 6, value);
}

LeadingNumber ScanLeadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Counts digits on both sides of the point, so "5." and ".5" are numbers but "." and "-" are
    // not.
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        // The end stays 0 even when blanks or a sign were passed over; callers test it to tell "no
        // number" from a real 0.
        return LeadingNumber{};
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        // The exponent counts only if a digit follows: "2e+5" ends at 4, while "2e+" ends at 1
        // with the value 2.
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    // The end is an index into the whole text, skipped blanks included: "  12mm" gives 12 and end
    // 4.
    return LeadingNumber{ParseDecimal(text.substr(start, i - start)), i};
}

std::optional<float> ParseExchangeNumber(const std::string& text)
{
    const LeadingNumber n = ScanLeadingNumber(text);
    // An empty text has end and size both 0, hence the separate test for 0. The negated comparison
    // also refuses NaN, and the limit keeps the cast below within float's range, so "1e39" is
    // refused.
    if (n.end == 0 || n.end != text.size() || !(std::fabs(n.value) <= FLT_MAX)) {
        return std::nullopt;
    }
    return static_cast<float>(n.value);
}

namespace {

// The exchange order: the numbers, texts and check boxes in the order the form binds them.
enum class FieldKind { Number, Text, Check };
// The pointer that matches kind is set and the other two are null, so kind must be checked before
// one is used.
struct Binding {
    int id;
    FieldKind kind;
    float BoundFields::*number;
    std::string BoundFields::*text;
    bool BoundFields::*check;
    bool ranged;
};

// The order decides which refused text is reported first, because TakeFields stops there.
const Binding kBindings[] = {
    {1003, FieldKind::Number, &BoundFields::laserLensDistance, nullptr, nullptr, false},
    {1002, FieldKind::Number, &BoundFields::wavelength, nullptr, nullptr, false},
    {1034, FieldKind::Number, &BoundFields::lensScanHeadDistance, nullptr, nullptr, false},
    {1035, FieldKind::Number, &BoundFields::focalLength, nullptr, nullptr, false},
    {1063, FieldKind::Number, &BoundFields::goPosition, nullptr, nullptr, true},
    {1038, FieldKind::Text, nullptr, &BoundFields::measurementTime, nullptr, false},
    {1025, FieldKind::Text, nullptr, &BoundFields::laserType, nullptr, false},
    {1036, FieldKind::Text, nullptr, &BoundFields::operatorName, nullptr, false},
    {1093, FieldKind::Check, nullptr, nullptr, &BoundFields::waistMeasurement, false},
    {1091, FieldKind::Check, nullptr, nullptr, &BoundFields::usePreviousSettings, false},
    {1033, FieldKind::Number, &BoundFields::pulseRate, nullptr, nullptr, false},
    {1039, FieldKind::Check, nullptr, nullptr, &BoundFields::pulsedLaser, false},
    {1111, FieldKind::Number, &BoundFields::widthX, nullptr, nullptr, false},
    {1112, FieldKind::Number, &BoundFields::widthY, nullptr, nullptr, false},
    {1115, FieldKind::Number, &BoundFields::ellipticity, nullptr, nullptr, false},
};

} // namespace

void ShowFields(ControlModel& model, const BoundFields& fields)
{
    for (const Binding& b : kBindings) {
        switch (b.kind) {
        case FieldKind::Number:
            model.SetTextIfDifferent(b.id, FormatExchangeNumber(fields.*b.number));
            break;
        case FieldKind::Text:
            model.SetTextIfDifferent(b.id, fields.*b.text);
            break;
        case FieldKind::Check:
            model.SetCheck(b.id, fields.*b.check);
            break;
        }
    }
}

bool TakeFields(ControlModel& model, BoundFields& fields, MessageSink& sink)
{
    // Starting from the current values keeps any member that has no binding.
    BoundFields taken = fields;
    for (const Binding& b : kBindings) {
        switch (b.kind) {
        case FieldKind::Number: {
            const std::optional<float> value = ParseExchangeNumber(model.Text(b.id));
            if (!value) {
                sink.ShowMessage(kNumberPrompt, MB_ICONWARNING);
                model.SetFocus(b.id);
                return false;
            }
            if (b.ranged && (*value < kGoMin || *value > kGoMax)) {
                sink.ShowMessage(RangePrompt(kGoMin, kGoMax), MB_ICONWARNING);
                model.SetFocus(b.id);
                return false;
            }
            taken.*b.number = *value;
            break;
        }
        case FieldKind::Text:
            taken.*b.text = model.Text(b.id);
            break;
        case FieldKind::Check:
            taken.*b.check = model.IsChecked(b.id);
            break;
        }
    }
    fields = taken;
    return true;
}

bool DoDataExchange(ControlModel& model, BoundFields& fields, MessageSink& sink,
                    bool saveAndValidate)
{
    if (saveAndValidate) {
        return TakeFields(model, fields, sink);
    }
    ShowFields(model, fields);
    return true;
}

} // namespace zel
