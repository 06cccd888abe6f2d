#pragma once
// The form's part in the automation interface while the program runs without its form view:
// carries out the update hints that ask the form to act (select a mode, measure, add or delete
// locations, reload after a file was opened) directly on the document, with no controls to read
// or redraw. Hints that only refresh controls are ignored. To be replaced by the form view once
// it exists.
#include "platform/automation/AutomationTypes.h"
#include "platform/core/Document.h"
#include "platform/core/MessageSink.h"

namespace zel {

class CZelDoc;

class HeadlessForm final : public CView {
public:
    // Adds itself to the document's views and removes itself again when destroyed. Both
    // arguments must outlive the form.
    HeadlessForm(CZelDoc& doc, MessageSink& messages);
    ~HeadlessForm() override;
    HeadlessForm(const HeadlessForm&) = delete;
    HeadlessForm& operator=(const HeadlessForm&) = delete;

    void OnUpdate(CView* sender, long hint, void* object) override;

    // The run of the mode (ISO in mode 2, Rayleigh otherwise), then the fit of X and Y and the
    // measurement time. FALSE when the run fails or a fit reports -2 or below (then "Could not
    // compute M² parameters!"). No waist measurement and no previous settings.
    BOOL MeasureCompute();
    // `position` (mm) rounded to two decimals and inserted in order with widths -1; a position
    // already in the list is refused with a message.
    void AddLocation(float position);
    void DeleteAllLocations();
    // The analysis of a record just read from a file: the Rayleigh results first (outside
    // mode 3 by a visit to it), then the fit of the current mode.
    void DocumentLoaded();

private:
    CZelDoc& m_doc;
    MessageSink& m_messages;
};

} // namespace zel
