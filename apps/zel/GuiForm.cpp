#include "apps/zel/GuiForm.h"

#include "apps/zel/GuiFrameWindow.h"
#include "platform/qt/FormWidget.h"
#include "resources/FormTemplate.h"
#include "ui/WindowlessForm.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>

namespace zel {

namespace {

// Printing that is not offered: the Print command does nothing.
class NoPrinting final : public PrintServices {
public:
    std::unique_ptr<PrintDialog> CreatePrintDialog() override { return nullptr; }
    std::uint16_t PrintWindowEx(PrintDialog&, FormWindow&, int, int, int, int,
                                const std::string&) override
    {
        return 1;
    }
    void DIBError(std::uint16_t) override {}
};

// Until a painting canvas is given: the areas' sizes are known, nothing is drawn.
class SizesOnlyCanvas final : public Canvas {
public:
    explicit SizesOnlyCanvas(FormAreas& areas) : m_areas(areas) {}
    Size AreaSize(int id) const override { return m_areas.AreaSize(id); }
    Colour ButtonFaceColour() const override { return m_blank.ButtonFaceColour(); }
    void BeginSurface(int, Size) override {}
    void EndSurface() override {}
    void SetMapping(const Mapping& mapping) override { m_blank.SetMapping(mapping); }
    Mapping GetMapping() const override { return m_blank.GetMapping(); }
    Pen SelectPen(const Pen& p) override { return m_blank.SelectPen(p); }
    Brush SelectBrush(const Brush& b) override { return m_blank.SelectBrush(b); }
    FontDescription SelectFont(const FontDescription& f) override { return m_blank.SelectFont(f); }
    unsigned SetTextAlign(unsigned f) override { return m_blank.SetTextAlign(f); }
    Colour SetTextColour(Colour c) override { return m_blank.SetTextColour(c); }
    Colour SetBackgroundColour(Colour c) override { return m_blank.SetBackgroundColour(c); }
    BackgroundMode SetBackgroundMode(BackgroundMode m) override
    {
        return m_blank.SetBackgroundMode(m);
    }
    void FillRect(const Rect&, Colour) override {}
    void MoveTo(int, int) override {}
    void LineTo(int, int) override {}
    void Rectangle(int, int, int, int) override {}
    void Ellipse(int, int, int, int) override {}
    void TextOut(int, int, const std::string&) override {}

private:
    FormAreas& m_areas;
    BlankCanvas m_blank;
};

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
    const QString pattern = QString::fromStdString(filter.pattern).section(u';', 0, 0);
    const QString suffix = pattern.startsWith(QLatin1String("*.")) ? pattern.mid(2) : QString();
    return suffix.contains(u'*') ? QString() : suffix;
}

} // namespace

Size FormAreas::AreaSize(int id) const
{
    return m_form != nullptr ? m_form->AreaSize(id) : Size{0, 0};
}

void FormAreas::Present(int id, const void* picture)
{
    if (m_form != nullptr && picture != nullptr) {
        m_form->PresentArea(id, *static_cast<const QPixmap*>(picture));
    }
}

GuiZelForm::GuiZelForm(CZelDoc& doc, MessageSink& messages, GuiFrameWindow& frame,
                       const GuiFormSettings& settings)
    : m_frame(frame), m_settings(settings)
{
    m_canvas = m_settings.makeCanvas ? m_settings.makeCanvas(m_areas) : nullptr;
    if (!m_canvas) {
        m_canvas = std::make_unique<SizesOnlyCanvas>(m_areas);
    }
    m_printing = m_settings.makePrinting ? m_settings.makePrinting(messages) : nullptr;
    if (!m_printing) {
        m_printing = std::make_unique<NoPrinting>();
    }
    m_view = std::make_unique<CZelView>(
        doc, FormServices{messages, *m_canvas, *this, *this, *m_printing});
    m_widget = std::make_unique<FormWidget>(m_view->Model(), FormTemplate());
    m_widget->setObjectName(QStringLiteral("form101"));
    m_widget->SetTextColours([view = m_view.get()](int id) { return view->OnCtlColor(id); });
    m_areas.Attach(m_widget.get());
    m_frame.SetForm(m_widget.get());
    m_view->OnInitialUpdate();
}

GuiZelForm::~GuiZelForm()
{
    m_frame.SetForm(nullptr);
    m_areas.Attach(nullptr);
    m_widget.reset();
    m_view.reset();
}

void GuiZelForm::FitFrameToForm()
{
    m_frame.FitToForm();
}

void GuiZelForm::RepaintForm()
{
    m_widget->repaint();
}

void GuiZelForm::EnableForm(bool enabled)
{
    m_widget->setEnabled(enabled);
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

std::optional<FileDialogAnswer> GuiZelForm::Show(const FileDialogRequest& request)
{
    QFileDialog dialog(m_frame.Window(), QString::fromStdString(request.title));
    dialog.setObjectName(request.save ? QStringLiteral("saveDialog")
                                      : QStringLiteral("openDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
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
        dialog.setDefaultSuffix(SuffixOf(request.filters.front()));
    }
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &request, filters](const QString& chosen) {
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
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    if (!folders.isEmpty()) {
        dialog.setHistory(folders);
        dialog.setDirectory(folders.front());
        if (!request.save && QFileInfo::exists(QString::fromStdString(recent.front()))) {
            dialog.selectFile(QString::fromStdString(recent.front()));
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    FileDialogAnswer answer;
    answer.path = dialog.selectedFiles().front().toStdString();
    answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (answer.filterIndex < 1) {
        answer.filterIndex = 1;
    }
    // Documents opened or saved join the recently used files; an ASCII report does not.
    if (m_settings.addRecentFile && answer.filterIndex == 1) {
        m_settings.addRecentFile(request.save ? EnsureExtension(answer.path, "zel") : answer.path);
    }
    return answer;
}

} // namespace zel
