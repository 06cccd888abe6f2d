#pragma once
// What each tab of the form shows, hides, enables and disables; the lock of the controls
// around a measurement run; the rule that enables the measuring commands; and the start-up
// steps that fill the tab control, the location list's columns and the fonts. All work on the
// control model; the enabling rule also reads the record's location and width lists.
#include "platform/forms/ControlModel.h"

namespace zel {

class DocumentData;

// The selected tab of the tab control (0 Alignment, 1 ISO M², 2 Rayleigh M²; -1 none).
int SelectedTab(const ControlModel& model);

void LayoutAlignmentTab(ControlModel& model);
void LayoutIsoTab(ControlModel& model);
void LayoutRayleighTab(ControlModel& model);

// enable FALSE at the start of a run, TRUE at its end: Measure & Compute and Cancel
// Measurement swap enabling, default-button style and focus; the beam-width radios, Modify and
// WeightedFit follow `enable`, and on the ISO M² tab Recompute and the two check boxes too.
void SetRunLock(ControlModel& model, bool enable);

// Enables or disables Recompute, Measure & Compute and Use Previous Settings (unchecking the
// latter where the rule says) from the editing flag, the selected tab, the record's lists and
// the location list's Width X cells.
void UpdateCommandState(ControlModel& model, bool editingParameters, const DocumentData& doc);

// Removes all tabs and inserts the template's three.
void ResetTabs(ControlModel& model);
// Inserts the template's columns of the location list (left-aligned, 60 pixels each).
void InsertLocationColumns(ControlModel& model);
// Gives the title, result, symbol and beam-info fonts to their controls.
void AssignFormFonts(ControlModel& model);

} // namespace zel
