// Printing a form to a PDF file through the Qt print dialog and our printing library: the
// dialog confirmed (by a timer, offscreen) keeps its copies out of the printer; each
// PrintWindowEx is one page; the page holds the window's picture, scaled to fit with its aspect
// kept (checked on pdftoppm's rendering); failures come back as codes with their own texts.
#include "platform/qt/QtPrinting.h"
#include "platform/qt/QtCanvas.h"
#include "tests/e2e/Processes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zel {
namespace {

const std::string kDir = ZEL_ARTEFACT_DIR;

// A window that stands for the form: captions, an edit and an owner-drawn area on a canvas.
class FormLikeWindow : public FormWindow {
public:
    FormLikeWindow()
    {
        widget.resize(480, 300);
        widget.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(new QLabel(QStringLiteral("Laser Characteristics")));
        layout->addWidget(new QLineEdit(QStringLiteral("1.234")));
        area = new QWidget;
        area->setFixedSize(440, 180);
        layout->addWidget(area);
        widget.ensurePolished();
        layout->activate();
        canvas.SetRepaintInterval(0);
        canvas.AttachArea(1021, area);
        const Size size = canvas.AreaSize(1021);
        canvas.BeginSurface(1021, size);
        canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kBlack);
        canvas.SelectPen(Pen{Rgb(0, 255, 0), 0, PenStyle::Solid});
        canvas.MoveTo(0, size.cy - 1);
        canvas.LineTo(size.cx, 0);
        canvas.EndSurface();
    }
    void FitFrameToForm() override {}
    void RepaintForm() override {}
    void EnableForm(bool) override {}
    void BringMainWindowToTop() override {}
    void RepaintMainWindow() override {}
    void PostCloseRequest() override {}
    void OpenHelp(unsigned) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::string ApplicationName() const override { return "Lorvane"; }

    QWidget widget;
    QWidget* area = nullptr;
    QtCanvas canvas;
};

// Answers the next modal dialog as soon as it is open.
void AnswerNextDialog(bool accept)
{
    QTimer::singleShot(0, [accept] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            accept ? dialog->accept() : dialog->reject();
        } else {
            AnswerNextDialog(accept); // not open yet
        }
    });
}

std::string PdfInfo(const std::string& pdf, const std::string& key)
{
    const test::RunResult r = test::RunToEnd({"pdfinfo", pdf}, 60000);
    const std::size_t at = r.out.find(key + ":");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = r.out.find_first_not_of(' ', at + key.size() + 1);
    return r.out.substr(start, r.out.find('\n', start) - start);
}

// The bounding box of the pixels that are not near white.
QRect Ink(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 250) {
                box = box.united(QRect(x, y, 1, 1));
            }
        }
    }
    return box;
}

TEST(QtPrintingTest, TheFormPrintsToAPdfFileOnePagePerCopyScaledToFit)
{
    FormLikeWindow window;
    QtPrintServices services(
        [&](FormWindow& w) { return &static_cast<FormLikeWindow&>(w).widget; });
    std::unique_ptr<PrintDialog> dialog = services.CreatePrintDialog();
    auto& printer = static_cast<QtPrintDialog&>(*dialog).Printer();
    const std::string pdf = kDir + "/printed-form.pdf";
    QFile::remove(QString::fromStdString(pdf));
    printer.setOutputFileName(QString::fromStdString(pdf)); // the dialog offers the PDF file
    printer.setCopyCount(3);

    AnswerNextDialog(true);
    ASSERT_TRUE(dialog->DoModal());
    EXPECT_EQ(dialog->Copies(), 3);
    EXPECT_EQ(printer.copyCount(), 1) << "each copy is printed on its own";
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    for (int copy = 1; copy <= dialog->Copies(); ++copy) {
        EXPECT_EQ(services.PrintWindowEx(*dialog, window, 2, 1, 1, 1, "Lorvane"), 0);
    }
    dialog->DeletePrinterContext();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(pdf)));
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "3");

    const std::string png = kDir + "/printed-form-page1";
    const test::RunResult r = test::RunToEnd(
        {"pdftoppm", "-png", "-r", "50", "-f", "1", "-l", "1", "-singlefile", pdf, png});
    ASSERT_EQ(r.code, 0) << r.err;
    const QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    const QRect ink = Ink(page);
    ASSERT_FALSE(ink.isNull()) << "the page is blank";
    // Wider than high: the picture takes the printable width, its aspect kept.
    EXPECT_GT(ink.width(), page.width() * 3 / 4);
    EXPECT_NEAR(double(ink.width()) / ink.height(), 480.0 / 300.0, 0.08);
    // The canvas area's black shows on the page.
    int dark = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        for (int x = ink.left(); x <= ink.right(); ++x) {
            dark += qGray(page.pixel(x, y)) < 40 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, ink.width() * ink.height() / 3);
}

TEST(QtPrintingTest, ACancelledDialogIsNoError)
{
    QtPrintDialog dialog;
    dialog.Printer().setOutputFileName(QString::fromStdString(kDir + "/never.pdf"));
    AnswerNextDialog(false);
    EXPECT_FALSE(dialog.DoModal());
    EXPECT_EQ(dialog.ExtendedError(), 0u);
}

TEST(QtPrintingTest, FailuresComeBackAsCodesWithTheirOwnTexts)
{
    FormLikeWindow window;
    QWidget empty;
    empty.resize(0, 0);

    struct Case {
        const char* name;
        QWidget* widget;
        int area;
        int fit;
        const char* file;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"no window", nullptr, 2, 1, "a.pdf", Dibapi::kErrNoWindow},
        {"no size", &empty, 2, 1, "a.pdf", Dibapi::kErrEmptyWindow},
        {"unknown area", &window.widget, 7, 1, "a.pdf", Dibapi::kErrBadOption},
        {"unknown fit", &window.widget, 2, 0, "a.pdf", Dibapi::kErrBadOption},
        {"file cannot be written", &window.widget, 2, 1, "/nonexistent-folder/a.pdf",
         Dibapi::kErrStartJob},
    };
    std::set<QString> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtPrintDialog dialog;
        const std::string file = c.file[0] == '/' ? c.file : kDir + "/" + c.file;
        dialog.Printer().setOutputFileName(QString::fromStdString(file));
        ASSERT_TRUE(dialog.Confirm());
        EXPECT_EQ(Dibapi::PrintWindowEx(dialog.Data(), c.widget, c.area, c.fit, 1, 1, "Lorvane"),
                  c.code);
        texts.insert(Dibapi::DIBErrorText(c.code));
        dialog.DeletePrinterContext();
    }
    EXPECT_EQ(texts.size(), std::size(cases) - 1); // the two option errors share their text
    EXPECT_TRUE(Dibapi::DIBErrorText(999).contains(QStringLiteral("999")));
}

} // namespace
} // namespace zel
