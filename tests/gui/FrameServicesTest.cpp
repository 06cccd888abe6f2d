// The main frame's services on screen: the title follows the document's name, the busy popup
// (dialog 135), the wait cursor, message boxes with the application's title and the icon of
// their type, and the Open and Save dialogs with their filters, the default extension and the
// recently used files.
#include "tests/gui/GuiRig.h"

#include "platform/qt/QtMessageSink.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace zel {
namespace {

using test::GuiRig;

// Runs `inspect` on the modal window once it is up, then closes it unless `inspect` did.
void WhenModal(std::function<void(QWidget*)> inspect)
{
    // A modal call blocks its caller but runs an event loop, so a timer started beforehand can
    // still act on the window. The application owns the timer, which must outlive this function's
    // return.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, inspect] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        // Stopped before inspecting, so that events handled inside the callback can't start a
        // second inspection. Deletion is deferred because this lambda belongs to the timer and is
        // still running.
        timer->stop();
        timer->deleteLater();
        inspect(modal);
        // Rejecting lets the blocked call return even when an assertion leaves the callback early.
        // A dialog the callback accepted is already hidden and keeps its result.
        if (auto* dialog = qobject_cast<QDialog*>(modal);
            dialog != nullptr && dialog->isVisible()) {
            dialog->reject();
        }
    });
    timer->start();
}

TEST(FrameServicesTest, TitlePopupCursorAndMessageBoxes)
{
    GuiRig rig;
    rig.doc->SetPathName("/data/beam.zel");
    rig.frame.RefreshTitle();
    EXPECT_EQ(rig.frame.Window()->windowTitle().toStdString(), "Lorvane - /data/beam.zel");

    // The busy popup: borderless, 120 x 22 dialog units, centred, one centred text.
    std::unique_ptr<BusyPopup> popup = rig.frame.CreateBusyPopup();
    ASSERT_NE(popup, nullptr);
    popup->Show();
    popup->SetItemText(kBusyPopupTextId, "Setting Pulsed Mode...");
    QWidget* window = nullptr;
    // The popup interface is used here without access to its widget, so the window is found by its
    // object name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "dialog135") {
            window = w;
        }
    }
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    const QSize base = rig.Form().BaseUnits();
    // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
    // base height. Adding 4 rounds to the nearest pixel: a base height of 13 gives 290 / 8 = 36,
    // where plain division of 286 would give 35.
    EXPECT_EQ(window->size(), QSize(120 * base.width() / 4, (22 * base.height() + 4) / 8));
    // Integer centres can be off by a pixel on each axis, hence the tolerance of 2.
    EXPECT_LE((window->geometry().center() - window->screen()->availableGeometry().center())
                  .manhattanLength(),
              2);
    auto* text = window->findChild<QLabel*>("control1086");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "Setting Pulsed Mode...");
    EXPECT_TRUE(text->alignment() & Qt::AlignHCenter);
    popup.reset();
    // No events run between the reset and this loop, so the window has to be destroyed at once; a
    // deferred deletion would still be listed.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_NE(w->objectName(), "dialog135");
    }

    // The wait cursor, nested.
    rig.frame.BeginWaitCursor();
    rig.frame.BeginWaitCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    rig.frame.EndWaitCursor();
    // Two begins need two ends: the first end must leave the cursor in place, the second restores
    // it.
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    rig.frame.EndWaitCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Message boxes.
    QtMessageSink boxes("Lorvane");
    struct BoxCase {
        unsigned type;
        QMessageBox::Icon icon;
    };
    for (const BoxCase& c : {BoxCase{MB_ICONERROR, QMessageBox::Critical},
                             BoxCase{MB_ICONWARNING, QMessageBox::Warning},
                             BoxCase{MB_ICONINFORMATION, QMessageBox::Information},
                             BoxCase{MB_OK, QMessageBox::NoIcon}}) {
        QString title;
        QString shown;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Armed before ShowMessage, which doesn't return until the box closes. The captured locals
        // live in this iteration, so the box has to close within it.
        WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            shown = box->text();
            icon = box->icon();
        });
        boxes.ShowMessage("Could not compute M\xC2\xB2 parameters!", c.type);
        // For MB_OK the expected icon equals the initial value, so the title and text are what
        // show that the callback ran.
        EXPECT_EQ(title.toStdString(), "Lorvane");
        EXPECT_EQ(shown.toStdString(), "Could not compute M\xC2\xB2 parameters!");
        EXPECT_EQ(icon, c.icon) << c.type;
    }
}

TEST(FrameServicesTest, FileDialogsOfferTheFiltersAndTheRecentFiles)
{
    GuiRig rig;
    const std::string dir = test::ArtefactDir();
    GuiFormSettings settings;
    settings.recentFiles = [dir] {
        return std::vector<std::string>{dir + "/recent.zel", "/tmp/older.zel"};
    };
    std::vector<std::string> added;
    settings.addRecentFile = [&added](const std::string& path) { added.push_back(path); };
    // Destroyed first, since a plain assignment would build the new form while the old one still
    // exists on the same document and frame.
    rig.form.reset();
    rig.form = std::make_unique<GuiZelForm>(*rig.doc, rig.messages, rig.frame, settings);

    FileDialogRequest save;
    save.save = true;
    save.title = "Save As";
    save.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST;
    save.filters = {{"ZEL Files (*.zel)", "*.zel"}, {"ASCII Files (*.asc)", "*.asc"}};
    QStringList filters;
    QStringList history;
    QString suffix;
    QString title;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        history = dialog->history();
        suffix = dialog->defaultSuffix();
        title = dialog->windowTitle();
        // The name is given without an extension, so the one in the answer must come from the
        // default suffix.
        dialog->selectFile(QString::fromStdString(dir + "/chosen"));
        // QFileDialog declares accept as protected; through the QDialog base it is public, and the
        // virtual call still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<FileDialogAnswer> answer = rig.form->Show(save);
    ASSERT_TRUE(answer);
    EXPECT_EQ(title.toStdString(), "Save As");
    EXPECT_EQ(filters, (QStringList{"ZEL Files (*.zel)", "ASCII Files (*.asc)"}));
    EXPECT_EQ(suffix.toStdString(), "zel");
    // The history holds folders rather than files: the two recent files contribute their parent
    // directories.
    EXPECT_TRUE(history.contains(QString::fromStdString(dir)));
    EXPECT_TRUE(history.contains("/tmp"));
    // Filter indexes count from 1, so this is the ZEL filter.
    EXPECT_EQ(answer->filterIndex, 1);
    EXPECT_EQ(answer->path, dir + "/chosen.zel");
    EXPECT_EQ(added, std::vector<std::string>{dir + "/chosen.zel"});

    // Cancelled: nothing chosen, nothing added.
    WhenModal([](QWidget*) {});
    FileDialogRequest open;
    open.title = "Open";
    open.filters = {{"ZEL Files (*.zel)", "*.zel"}};
    // The empty callback leaves the dialog open, so WhenModal rejects it and Show returns no
    // answer.
    EXPECT_FALSE(rig.form->Show(open));
    // The one entry is still the path from the save above.
    EXPECT_EQ(added.size(), 1u);
}

} // namespace
} // namespace zel
