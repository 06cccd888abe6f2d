#include "apps/zel/GuiForm.h"

#include "apps/zel/GuiFrameWindow.h"
#include "platform/qt/FormWidget.h"
#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtPrinting.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "tools/plot/CausticPainter.h"
#include "tools/plot/ReportPainter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>

namespace zel {

namespace {

// Qt wants the patterns in brackets, separated by spaces: "Data" with "*.zel;*.txt" becomes "Data
// (*.zel *.txt)". A description that already has a bracket is taken as complete, and its pattern
// is not added.
QString NameFilter(const FileFilter& filter)
{
    QString description = QString::fromStdString(filter.description);
    QString pattern = QString::fromStdString(filter.pattern);
    pattern.replace(u';', u' ');
    return description.contains(u'(') ? description : description + " (" + pattern + ")";
}

// "zel" of "*.zel"; empty for "*.*" or "*".
QString SuffixOf(const FileFilter& filter)
{
    // Just the first pattern counts, so "*.zel;*.txt" gives "zel". For "*.*" the text after "*."
    // is "*", which the last line turns into an empty suffix.
    const QString pattern = QString::fromStdString(filter.pattern).section(u';', 0, 0);
    const QString suffix = pattern.startsWith(QLatin1String("*.")) ? pattern.mid(2) : QString();
    return suffix.contains(u'*') ? QString() : suffix;
}

} // namespace

GuiZelForm::GuiZelForm(CZelDoc& doc, MessageSink& messages, GuiFrameWindow& frame,
                       const GuiFormSettings& settings)
    : m_frame(frame), m_settings(settings)
{
    m_canvas = std::make_unique<QtCanvas>();
    // The printing library prints the form's window: the form widget.
    m_printing = std::make_unique<QtPrintServices>(
        [this](FormWindow&) -> QWidget* { return m_widget.get(); }, m_frame.Window());
    m_view = std::make_unique<CZelView>(
        doc, FormServices{messages, *m_canvas, *this, *this, *m_printing});
    m_widget = std::make_unique<FormWidget>(m_view->Model(), FormTemplate());
    m_widget->setObjectName(QStringLiteral("form101"));
    m_widget->SetTextColours([view = m_view.get()](int id) { return view->OnCtlColor(id); });
    for (const ControlState& c : m_view->Model().Controls()) {
        if (c.kind == ControlKind::OwnerDrawn) {
            m_canvas->AttachArea(c.id, m_widget->ControlWidget(c.id));
        }
    }
    // The lower display offers the caustic plot of the document's ISO data as a picture file.
    for (int id : {form::kDisplayX, form::kDisplayY}) {
        QWidget* area = m_widget->ControlWidget(id);
        area->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(area, &QWidget::customContextMenuRequested, area,
                         [this, area, &doc, &messages](const QPoint& at) {
                             QMenu menu(area);
                             QAction* save = menu.addAction(QStringLiteral("Save plot…"));
                             QAction* report = menu.addAction(QStringLiteral("Save report (PDF)…"));
                             // The caustic on the fly: the stage sweeps through the ISO zones
                             // of the last fit (else of the locations) while the head turns.
                             menu.addSeparator();
                             QAction* sweep = menu.addAction(
                                 QStringLiteral("Measure by sweeping the stage (%1 planes)")
                                     .arg(kSweepDefaultPlanes));
                             sweep->setEnabled(doc.m_wCurrentMode == kModeIso);
                             QAction* chosen = menu.exec(area->mapToGlobal(at));
                             if (chosen == save) {
                                 SavePlot(doc, messages);
                             } else if (chosen == report) {
                                 SaveReport(doc, messages);
                             } else if (chosen == sweep) {
                                 SweepRequest request;
                                 request.machine = doc.GetSweepMachine();
                                 m_view->MeasureCompute(&request);
                             }
                         });
    }
    m_frame.SetForm(m_widget.get());
    m_view->OnInitialUpdate();
}

void GuiZelForm::SavePlot(const DocumentData& doc, MessageSink& messages)
{
    const QString path = QFileDialog::getSaveFileName(
        m_frame.Window(), QStringLiteral("Save plot"), QStringLiteral("caustic.png"),
        QStringLiteral("PNG picture (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"));
    // An empty path means the user cancelled, which is not reported as a failure.
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    if (!SaveCausticPlot(doc, path.toStdString(), error)) {
        messages.ShowMessage("The plot was not saved.\n" + error, MB_ICONWARNING);
    }
}

void GuiZelForm::SaveReport(const DocumentData& doc, MessageSink& messages)
{
    QString path = QFileDialog::getSaveFileName(m_frame.Window(), QStringLiteral("Save report"),
                                                QStringLiteral("report.pdf"),
                                                QStringLiteral("PDF document (*.pdf)"));
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".pdf");
    }
    std::string error;
    if (!SaveMeasurementReport(doc, path.toStdString(), error)) {
        messages.ShowMessage("The report was not saved.\n" + error, MB_ICONWARNING);
    }
}

// The order matters. The frame lets go of the widget first, because a QMainWindow owns its central
// widget. The widget goes next, since it shows the view's model and asks the view for colours.
// Canvas and printing, which the view refers to, are destroyed after this body as members.
GuiZelForm::~GuiZelForm()
{
    m_frame.SetForm(nullptr);
    m_widget.reset();
    m_view.reset();
}

void GuiZelForm::FitFrameToForm()
{
    m_frame.FitToForm();
}

void GuiZelForm::RepaintForm()
{
    // The whole form erased and drawn again: every owner-drawn area that is shown is erased to
    // the dialog's colour, then its drawing handler runs, so no area keeps the picture of an
    // earlier state (an area whose handler draws nothing stays erased). All are erased before
    // any is drawn: one handler may draw several areas (the target draws its scales).
    ControlModel& model = m_view->Model();
    std::vector<int> shown;
    for (const ControlState& c : model.Controls()) {
        if (c.kind == ControlKind::OwnerDrawn && c.visible) {
            shown.push_back(c.id);
        }
    }
    const Colour face = m_canvas->ButtonFaceColour();
    for (int id : shown) {
        const Size size = m_canvas->AreaSize(id);
        m_canvas->BeginSurface(id, size);
        m_canvas->FillRect(Rect{0, 0, size.cx, size.cy}, face);
        m_canvas->EndSurface();
    }
    for (int id : shown) {
        model.DrawItem(id);
    }
    m_canvas->FlushRepaints();
    m_widget->repaint();
}

void GuiZelForm::EnableForm(bool enabled)
{
    // Disabled for the printed picture: the page shows the form as the screen does.
    m_widget->SetInputEnabled(enabled);
}

void GuiZelForm::BringMainWindowToTop()
{
    QMainWindow* window = m_frame.Window();
    window->raise();
    window->activateWindow();
    window->repaint();
}

void GuiZelForm::RepaintMainWindow()
{
    m_frame.Window()->repaint();
}

void GuiZelForm::PostCloseRequest()
{
    // A zero timer closes the window from the event loop, after the calling handler has returned,
    // so the view is not torn down under its own code. If the window is destroyed first, the call
    // is dropped.
    QTimer::singleShot(0, m_frame.Window(), [window = m_frame.Window()] { window->close(); });
}

void GuiZelForm::OpenHelp(unsigned)
{
    // The program has no help; the button is never enabled.
}

void GuiZelForm::BeginWaitCursor()
{
    m_frame.BeginWaitCursor();
}

void GuiZelForm::EndWaitCursor()
{
    m_frame.EndWaitCursor();
}

// Runs the dialog modally and gives nullopt when the user cancels. The lambda below may hold
// references to `dialog` and `request` because both last until this function returns.
std::optional<FileDialogAnswer> GuiZelForm::Show(const FileDialogRequest& request)
{
    QFileDialog dialog(m_frame.Window(), QString::fromStdString(request.title));
    dialog.setObjectName(request.save ? QStringLiteral("saveDialog")
                                      : QStringLiteral("openDialog"));
    // Set ahead of the other properties, as Qt expects for this option.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // An existing file is demanded just for opening with OFN_FILEMUSTEXIST; saving must accept a
    // new name.
    dialog.setFileMode(!request.save && (request.flags & OFN_FILEMUSTEXIST) != 0
                           ? QFileDialog::ExistingFile
                           : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (request.flags & OFN_OVERWRITEPROMPT) == 0);
    QStringList filters;
    for (const FileFilter& f : request.filters) {
        filters << NameFilter(f);
    }
    dialog.setNameFilters(filters);
    if (!request.filters.empty()) {
        // Qt adds this suffix to a name typed without one: "beam" under a "*.zel" filter comes
        // back as "beam.zel".
        dialog.setDefaultSuffix(SuffixOf(request.filters.front()));
    }
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &request, filters](const QString& chosen) {
                         // `filters` was built in the order of request.filters, so a position in
                         // one is valid in the other.
                         const qsizetype at = filters.indexOf(chosen);
                         if (at >= 0) {
                             dialog.setDefaultSuffix(
                                 SuffixOf(request.filters[static_cast<std::size_t>(at)]));
                         }
                     });
    // The most recently used files: their folders in the dialog's history, the newest's folder
    // to start in and, when opening, the newest file chosen.
    const std::vector<std::string> recent =
        m_settings.recentFiles ? m_settings.recentFiles() : std::vector<std::string>{};
    QStringList folders;
    for (const std::string& path : recent) {
        const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
        // Files in /a, /b and /a again give the folders /a, /b, so the newest file's folder stays
        // in front.
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    if (!folders.isEmpty()) {
        dialog.setHistory(folders);
        dialog.setDirectory(folders.front());
        // A non-empty folder list implies a non-empty `recent`, so front() is valid. A file
        // deleted since its last use is not preselected.
        if (!request.save && QFileInfo::exists(QString::fromStdString(recent.front()))) {
            dialog.selectFile(QString::fromStdString(recent.front()));
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    FileDialogAnswer answer;
    answer.path = dialog.selectedFiles().front().toStdString();
    // Filter numbers start at 1: the first filter is found at 0 and gives 1. A filter that is not
    // found gives -1 + 1 = 0, which is raised to 1 below.
    answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (answer.filterIndex < 1) {
        answer.filterIndex = 1;
    }
    // Documents opened or saved join the recently used files; an ASCII report does not.
    if (m_settings.addRecentFile && answer.filterIndex == 1) {
        // The extension is settled for the recent list alone; answer.path goes back to the caller
        // as the dialog gave it.
        m_settings.addRecentFile(request.save ? EnsureExtension(answer.path, "zel") : answer.path);
    }
    return answer;
}

} // namespace zel
