#pragma once
// The form view on screen: a CZelView whose control model is shown by a FormWidget inside the
// main window, with the window services the view asks for (fitting the frame to the form,
// repainting, the wait cursor, closing), the file dialogs of the Open and Save commands (the
// most recently used files offered), the canvas of the owner-drawn areas and the printing
// services. No Qt types in this header.
#include "app/ZelApp.h"
#include "ui/FormServices.h"
#include "ui/ZelView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

class FormWidget;
class QtCanvas;
class GuiFrameWindow;

struct GuiFormSettings {
    // The most recently used files, newest first, and how a chosen file is added to them.
    std::function<std::vector<std::string>()> recentFiles;
    std::function<void(const std::string&)> addRecentFile;
};

class GuiZelForm final : public FormHost, public FormWindow, public FileDialogs {
public:
    // All must outlive the form; the view attaches itself to `doc` and the form to `frame`.
    GuiZelForm(CZelDoc& doc, MessageSink& messages, GuiFrameWindow& frame,
               const GuiFormSettings& settings);
    ~GuiZelForm() override;

    CZelView& View() { return *m_view; }
    FormWidget& Widget() { return *m_widget; }
    QtCanvas& Canvas() { return *m_canvas; }

    void FitFrameToForm() override;
    void RepaintForm() override;
    void EnableForm(bool enabled) override;
    void BringMainWindowToTop() override;
    void RepaintMainWindow() override;
    void PostCloseRequest() override;
    void OpenHelp(unsigned context) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    std::string ApplicationName() const override { return "Lorvane"; }

    std::optional<FileDialogAnswer> Show(const FileDialogRequest& request) override;

private:
    // "Save plot…": the caustic plot of `doc` to a PNG, SVG or PDF file the user chooses.
    void SavePlot(const DocumentData& doc, MessageSink& messages);
    void SaveReport(const DocumentData& doc, MessageSink& messages);

    GuiFrameWindow& m_frame;
    GuiFormSettings m_settings;
    std::unique_ptr<QtCanvas> m_canvas;
    std::unique_ptr<PrintServices> m_printing;
    std::unique_ptr<CZelView> m_view;
    std::unique_ptr<FormWidget> m_widget;
};

} // namespace zel
