#pragma once
// Stand-ins for the form's window services when the program runs without a display: a canvas
// that draws nothing, a window that does nothing, file and print dialogs that are always
// cancelled. With them a CZelView carries out the document's update hints (the automation
// interface's measurements, locations, modes and loads) exactly as with a window.
#include "platform/canvas/Canvas.h"
#include "ui/FormServices.h"

#include <map>

namespace zel {

// Areas have no size unless one is set (a benchmark sets the form's, so the drawing maths runs).
class BlankCanvas final : public Canvas {
public:
    void SetAreaSize(int id, Size size) { m_sizes[id] = size; }
    Size AreaSize(int id) const override
    {
        const auto it = m_sizes.find(id);
        return it == m_sizes.end() ? Size{0, 0} : it->second;
    }
    Colour ButtonFaceColour() const override { return Rgb(240, 240, 240); }
    void BeginSurface(int, Size) override {}
    void EndSurface() override {}
    void SetMapping(const Mapping& mapping) override { m_mapping = mapping; }
    Mapping GetMapping() const override { return m_mapping; }
    Pen SelectPen(const Pen&) override { return Pen{}; }
    Brush SelectBrush(const Brush&) override { return Brush{}; }
    FontDescription SelectFont(const FontDescription&) override { return FontDescription{}; }
    unsigned SetTextAlign(unsigned) override { return TA_LEFT | TA_TOP; }
    Colour SetTextColour(Colour) override { return kBlack; }
    Colour SetBackgroundColour(Colour) override { return kWhite; }
    BackgroundMode SetBackgroundMode(BackgroundMode) override { return BackgroundMode::Opaque; }
    void FillRect(const Rect&, Colour) override {}
    void MoveTo(int, int) override {}
    void LineTo(int, int) override {}
    void Rectangle(int, int, int, int) override {}
    void Ellipse(int, int, int, int) override {}
    void TextOut(int, int, const std::string&) override {}

private:
    std::map<int, Size> m_sizes;
    Mapping m_mapping;
};

class WindowlessForm final : public FormWindow, public FileDialogs, public PrintServices {
public:
    // `messages` must outlive the services handed out.
    explicit WindowlessForm(MessageSink& messages) : m_messages(messages) {}

    FormServices Services() { return FormServices{m_messages, m_canvas, *this, *this, *this}; }

    void FitFrameToForm() override {}
    void RepaintForm() override {}
    void EnableForm(bool) override {}
    void BringMainWindowToTop() override {}
    void RepaintMainWindow() override {}
    void PostCloseRequest() override {}
    void OpenHelp(unsigned) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::string ApplicationName() const override { return "Zel"; }

    std::optional<FileDialogAnswer> Show(const FileDialogRequest&) override { return std::nullopt; }

    std::unique_ptr<PrintDialog> CreatePrintDialog() override { return nullptr; }
    std::uint16_t PrintWindowEx(PrintDialog&, FormWindow&, int, int, int, int,
                                const std::string&) override
    {
        return 1;
    }
    void DIBError(std::uint16_t) override {}

private:
    MessageSink& m_messages;
    BlankCanvas m_canvas;
};

} // namespace zel
