// Dialog 102 on screen, on Qt's offscreen platform: what the window adds to the generic form
// binding (caption, shield, notice, digits-only edit, hiding while elevating, Escape), and the
// pkexec launcher's handling of the process it starts.
#include "apps/obconfig/PkexecLauncher.h"
#include "apps/obconfig/PortConfigWindow.h"
#include "tests/portconfig/PortDialogRig.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include <gtest/gtest.h>

namespace zel {
namespace {

using test::PortDialogRig;

// Looks a control up by its Qt object name, so id 7 becomes "control7". The result is null when no
// child has that name or when the child is not a W, so the type asked for is checked along with
// the id.
template <typename W> W* Control(PortConfigWindow& window, int id)
{
    return window.findChild<W*>(QStringLiteral("control%1").arg(id));
}

TEST(ObconfigWindow, TheRestrictedDialogOnScreen)
{
    PortDialogRig rig;
    rig.WriteSerialMap({"COM2"});
    // The false opens the restricted form. The environment pair given here comes back in the
    // pkexec command below as "--env DISPLAY=:7".
    COBConfigDlg& dialog = rig.Open(false, {{"DISPLAY", ":7"}});
    PortConfigWindow window(rig.model, dialog, QIcon());
    window.show();

    EXPECT_EQ(window.windowTitle().toStdString(), kPortConfigCaption);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowSystemMenuHint);
    auto* set = Control<QPushButton>(window, kPortSetButton);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->text(), QStringLiteral("Elevate"));
    // The window was given an empty QIcon, so the icon on this button has to come from somewhere
    // else.
    EXPECT_FALSE(set->icon().isNull());
    EXPECT_TRUE(set->isDefault());
    auto* notice = Control<QLabel>(window, kPortNotice);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Cannot access Windows Registry! \nPlease elevate "
                                             "permissions to modify port configuration."));
    EXPECT_EQ(notice->frameShape(), QFrame::Box);
    EXPECT_FALSE(Control<QComboBox>(window, kPortList)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(window, kPortRefreshButton)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(window, kPortScanHeadEdit)->isEnabled());

    // Elevate: the window steps aside while pkexec runs and comes back when it is refused.
    set->click();
    // Stops the test here if nothing was recorded, because the next check indexes commands[0].
    ASSERT_EQ(rig.launcher.commands.size(), 1u);
    EXPECT_EQ(
        rig.launcher.commands[0],
        (std::vector<std::string>{"pkexec", "/opt/zel/build/obconfig", "--env", "DISPLAY=:7"}));
    EXPECT_TRUE(window.isHidden());
    // The rig's launcher only records the command, so the test plays the end of the process itself
    // by calling the stored callback with an exit code and the error text.
    rig.launcher.finished(127, "Error executing command as another user: Not authorized\n");
    EXPECT_TRUE(window.isVisible());
    // It says why in a message box.
    ASSERT_EQ(rig.messages.entries.size(), 1u);
    EXPECT_NE(rig.messages.entries[0].text.find("Not authorized"), std::string::npos);

    // Escape ends the dialog.
    bool finished = false;
    // Connected before the key is sent, since a signal emitted earlier would be missed.
    QObject::connect(&window, &QDialog::finished, [&finished] { finished = true; });
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the results can be checked without running
    // an event loop.
    QApplication::sendEvent(&window, &escape);
    EXPECT_TRUE(finished);
    EXPECT_EQ(dialog.Result(), kPortCancelCommand);
    EXPECT_TRUE(window.isHidden());
}

TEST(ObconfigWindow, TheElevatedDialogTakesOnlyDigits)
{
    PortDialogRig rig;
    rig.WriteSerialMap({"COM2"});
    // The 2 shows up below as the selected "COM2" and the 5 as the text of the scan head edit.
    rig.WriteConfiguration(2, 5);
    COBConfigDlg& dialog = rig.Open(true);
    PortConfigWindow window(rig.model, dialog, QIcon());
    window.show();

    EXPECT_EQ(window.windowTitle().toStdString(), kPortConfigElevatedCaption);
    auto* set = Control<QPushButton>(window, kPortSetButton);
    EXPECT_EQ(set->text(), QStringLiteral("Set"));
    EXPECT_TRUE(set->icon().isNull());
    EXPECT_EQ(Control<QComboBox>(window, kPortList)->currentText(), QStringLiteral("COM2"));
    auto* edit = Control<QLineEdit>(window, kPortScanHeadEdit);
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    ASSERT_NE(edit->validator(), nullptr);
    for (const char* text : {"12a", "-1", "1.5", " 7"}) {
        // validate() takes both arguments by non-const reference, hence the named variables.
        QString typed = QString::fromLatin1(text);
        int position = 0;
        // Invalid is stricter than Intermediate: a line edit refuses Invalid input as it is typed,
        // but lets Intermediate text stand while editing.
        EXPECT_EQ(edit->validator()->validate(typed, position), QValidator::Invalid) << text;
    }

    set->click();
    EXPECT_EQ(dialog.Result(), kPortSetButton);
    EXPECT_TRUE(window.isHidden());
    EXPECT_EQ(PortDialogRig::Stored(kPortCommunicationValue), 2u);
}

// The exit code handed to `finished`, or nothing when the command did not start or did not end
// within the deadline; what it wrote to standard error into `errors`.
std::optional<int> Launch(const std::vector<std::string>& argv, std::string* errors = nullptr)
{
    PkexecLauncher launcher;
    QEventLoop loop;
    std::optional<int> code;
    // A false return means no callback is to be waited for, so the function leaves without
    // entering the loop.
    if (!launcher.Start(argv, [&](int exitCode, const std::string& said) {
            code = exitCode;
            if (errors != nullptr) {
                *errors = said;
            }
            loop.quit();
        })) {
        return std::nullopt;
    }
    // Caps the wait at 20 seconds, after which code is still empty. With the loop as context
    // object, a timer left over from a quick command is dropped when the loop is destroyed.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return code;
}

TEST(PkexecLauncher, ReportsTheCodeOrThatNothingStarted)
{
    EXPECT_EQ(Launch({"sh", "-c", "exit 126"}), 126);
    EXPECT_EQ(Launch({"true"}), 0);
    // The shell kills itself by signal and so has no exit code of its own; this is reported as -1,
    // distinct from the nullopt of a program that never started.
    EXPECT_EQ(Launch({"sh", "-c", "kill -KILL $$"}), -1);
    EXPECT_EQ(Launch({"no-such-program-for-obconfig"}), std::nullopt);
    std::string errors;
    // Here 127 is an ordinary exit code, as sh did start. Only standard error is handed over:
    // "out" is absent and the trailing newline is kept.
    EXPECT_EQ(Launch({"sh", "-c", "echo out; echo 'Not authorized' >&2; exit 127"}, &errors), 127);
    EXPECT_EQ(errors, "Not authorized\n");
}

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    // Has to precede the QApplication, which picks its platform plugin while being constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
