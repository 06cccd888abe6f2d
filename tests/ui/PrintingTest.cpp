// The Print button: the dialog's error texts, one print per copy after the main window came to
// the top, the stop at a printing error, and live acquisition paused around the dialog in the
// Alignment mode.
#include "resources/FormControlIds.h"
#include "tests/ui/ViewRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zel {
namespace {

using namespace form;
using test::ViewRig;
using test::ViewRigSettings;

// Codes appear in decimal, so 0x1001 reads 4097. A code without an explanation gives the first
// line alone, with no line break at its end.
TEST(PrintDialogErrorTextTest, NamesTheCodeAndExplainsTheKnownOnes)
{
    const struct {
        unsigned long code;
        const char* text;
    } cases[] = {
        {4104, "Printer Dialog returned Error # = 4104\nNo default printer"},
        {1, "Printer Dialog returned Error # = 1\nStructure size invalid"},
        {11, "Printer Dialog returned Error # = 11\nNo hook function"},
        {0x1001, "Printer Dialog returned Error # = 4097\nSetup failure"},
        {0x1006, "Printer Dialog returned Error # = 4102\nInit failure failure"},
        {0x100C, "Printer Dialog returned Error # = 4108\nDefault different failure"},
        {12, "Printer Dialog returned Error # = 12"},
        {0x100D, "Printer Dialog returned Error # = 4109"},
        {0xFFFF, "Printer Dialog returned Error # = 65535"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintDialogErrorText(c.code), c.text) << c.code;
    }
}

class PrintingTest : public ::testing::Test {
protected:
    // Start-up has already written to the window log, and these entries would disturb the exact
    // comparisons.
    PrintingTest() { rig.window.log.clear(); }
    // Empties the log first, so it holds the calls of this one print. The assertion inside ends
    // only this helper, not the calling test.
    void Print()
    {
        rig.window.log.clear();
        ASSERT_TRUE(rig.Model().Click(kPrint));
    }
    ViewRig rig;
};

TEST_F(PrintingTest, EveryCopyIsPrintedAfterTheMainWindowCameToTheTop)
{
    rig.printing.copies = 3;
    Print();
    // The calls for one copy, in order. The window is disabled while printing and enabled again
    // before the next copy starts.
    const std::vector<std::string> copy = {"top", "disable", "print 2111 Zel", "enable"};
    std::vector<std::string> expected = {"dialog", "repaint form"};
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), copy.begin(), copy.end());
    }
    // The clean-up runs once after the last copy, not once per copy.
    expected.insert(expected.end(), {"delete dc", "repaint main"});
    EXPECT_EQ(rig.window.log, expected);
    EXPECT_TRUE(rig.messages.entries.empty());
}

TEST_F(PrintingTest, APrintingErrorIsReportedOnceAndEndsTheCopies)
{
    rig.printing.copies = 3;
    // One code per print: the first copy succeeds with 0, the second fails with 7, and the third
    // is not started.
    rig.printing.codes = {0, 7};
    Print();
    EXPECT_EQ(rig.printing.prints, 2);
    const auto& log = rig.window.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "DIBError 7"), 1);
    // The device context is released and the main window repainted after an error as well.
    EXPECT_EQ(log.back(), "repaint main");
    EXPECT_NE(std::find(log.begin(), log.end(), "delete dc"), log.end());
}

TEST_F(PrintingTest, ACancelledDialogIsSilentAndADialogErrorIsShown)
{
    rig.printing.confirm = false;
    Print();
    // A cancelled dialog leaves no further trace in the log, not even a repaint of the form.
    EXPECT_EQ(rig.window.log, std::vector<std::string>{"dialog"});
    EXPECT_TRUE(rig.messages.entries.empty());

    // The dialog is still not confirmed; the code alone separates a failure, which is reported,
    // from a plain cancel.
    rig.printing.extendedError = 4104;
    Print();
    ASSERT_EQ(rig.messages.entries.size(), 1u);
    EXPECT_EQ(rig.messages.entries[0].text,
              "Printer Dialog returned Error # = 4104\nNo default printer");
    EXPECT_EQ(rig.messages.entries[0].type, MB_OK);
    EXPECT_EQ(rig.printing.prints, 0);

    rig.printing.confirm = true;
    // A confirmed dialog with zero copies prints nothing.
    rig.printing.copies = 0;
    Print();
    EXPECT_EQ(rig.printing.prints, 0);
}

TEST(PrintingAcquisitionTest, LiveAcquisitionPausesWhileTheDialogIsOpenInTheAlignmentMode)
{
    ViewRig rig(ViewRigSettings{.bench = true});
    rig.Model().Select(kTabs, kAlignmentTab);
    ASSERT_TRUE(rig.doc->m_bAcquisitionOn);
    const struct {
        bool confirm;
        unsigned long error;
        // The four cases cover the ways out: printed, cancelled, dialog error, and a printing
        // error with code 3.
        std::vector<std::uint16_t> codes;
    } cases[] = {{true, 0, {}}, {false, 0, {}}, {false, 4104, {}}, {true, 0, {3}}};
    int onWhileOpen = -1;
    // Called while the dialog is open, this records the acquisition flag at that moment.
    rig.printing.whileOpen = [&] { onWhileOpen = rig.doc->m_bAcquisitionOn; };
    for (const auto& c : cases) {
        // Reset to a value the flag does not take, so a dialog that never opened fails the check
        // instead of passing on an old result.
        onWhileOpen = -1;
        rig.printing.confirm = c.confirm;
        rig.printing.extendedError = c.error;
        rig.printing.codes = c.codes;
        rig.printing.prints = 0;
        rig.Model().Click(kPrint);
        EXPECT_EQ(onWhileOpen, FALSE) << c.confirm << c.error;
        // Acquisition has to resume on every one of these ways out.
        EXPECT_TRUE(rig.doc->m_bAcquisitionOn) << c.confirm << c.error;
    }

    // Outside the Alignment mode acquisition is left as it is.
    rig.Model().Select(kTabs, kIsoTab);
    // Leaving the Alignment tab has switched acquisition off, and printing must not switch it on
    // afterwards.
    ASSERT_FALSE(rig.doc->m_bAcquisitionOn);
    rig.Model().Click(kPrint);
    EXPECT_FALSE(rig.doc->m_bAcquisitionOn);
}

} // namespace
} // namespace zel
