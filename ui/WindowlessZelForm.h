#pragma once
// The form view of a program that runs without a display: a CZelView over the windowless
// stand-ins, started up once, so the document's update hints (the automation interface's modes,
// locations, measurements and loads) go through the same form logic as with a window.
#include "app/ZelApp.h"
#include "ui/WindowlessForm.h"
#include "ui/ZelView.h"

namespace zel {

class WindowlessZelForm final : public FormHost {
public:
    // Both arguments must outlive the form; the view attaches itself to `doc`.
    WindowlessZelForm(CZelDoc& doc, MessageSink& messages)
        : m_form(messages), m_view(doc, m_form.Services())
    {
        m_view.OnInitialUpdate();
    }

    CZelView& View() { return m_view; }

private:
    WindowlessForm m_form;
    CZelView m_view;
};

} // namespace zel
