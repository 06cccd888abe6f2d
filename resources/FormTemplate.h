#pragma once
// The measurement form (dialog 101) as data, with the five fonts of the form and the controls
// each is assigned to, and the font of the profile labels.
#include "platform/canvas/CanvasTypes.h"
#include "platform/forms/DialogTemplate.h"

#include <vector>

namespace zel {

inline constexpr int kFormDialogId = 101;

const DialogTemplate& FormTemplate();

enum class FormFont { Title, Result, Symbol, Scale, BeamInfo };

// Face, height (negative: character height, positive: cell height; device units when the
// identity mapping is in force) and weight of a font of the form.
const FontDescription& FormFontDescription(FormFont font);
// The controls the form's start-up gives `font`; the scale font is only drawn with.
const std::vector<int>& FormFontControls(FormFont font);
// The font of the two labels of the profile display, selected under the profile's mapping.
const FontDescription& ProfileLabelFont();

} // namespace zel
