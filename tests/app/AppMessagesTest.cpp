/*
 * Checks where AppMessages sends a message. Unless quiet, it goes unchanged to the box sink, which
 * is given at construction or swapped with SetBoxSink, or to standard error when there is no sink.
 * While quiet, it is appended to m_strMessageLog and the box sees nothing. SetQuiet(true) empties
 * that log and SetQuiet(false) leaves it, so the log can be read after a call and before the next.
 */
#include "app/AppMessages.h"
#include "tests/fakes/RecordingMessageSink.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(AppMessages, OutsideAnAutomationCallMessagesGoToTheBox)
{
    test::RecordingMessageSink box;
    AppMessages messages(&box);
    // Seeded so that the last check can tell an untouched log from an emptied one.
    messages.m_strMessageLog = "log of the last call";
    messages.ShowMessage("Motion Controller Failed !", MB_ICONERROR);
    messages.ShowMessage("Done\n", MB_ICONINFORMATION);

    ASSERT_EQ(box.entries.size(), 2u);
    EXPECT_EQ(box.entries[0].text, "Motion Controller Failed !");
    EXPECT_EQ(box.entries[0].type, MB_ICONERROR);
    EXPECT_EQ(box.entries[1].text, "Done\n");
    EXPECT_EQ(box.entries[1].type, MB_ICONINFORMATION);
    EXPECT_EQ(messages.m_strMessageLog, "log of the last call");
}

TEST(AppMessages, DuringACallMessagesAreLoggedWithSeparators)
{
    test::RecordingMessageSink box;
    AppMessages messages(&box);
    messages.SetQuiet(true);
    EXPECT_EQ(messages.ShowMessage("first", MB_ICONWARNING), 0);
    EXPECT_EQ(messages.ShowMessage("second\n", MB_OK), 0);
    // A newline is added only where the text lacks one: "first" gains it, "second\n" keeps its
    // own, and "--\n" follows both.
    EXPECT_EQ(messages.m_strMessageLog, "first\n--\nsecond\n--\n");
    EXPECT_TRUE(box.entries.empty());

    // Leaving the call keeps the log for the caller; the next call starts a new one.
    messages.SetQuiet(false);
    EXPECT_FALSE(messages.m_bQuiet);
    EXPECT_EQ(messages.m_strMessageLog, "first\n--\nsecond\n--\n");
    messages.SetQuiet(true);
    EXPECT_TRUE(messages.m_bQuiet);
    EXPECT_EQ(messages.m_strMessageLog, "");
    messages.ShowMessage("line one\nline two", MB_ICONERROR);
    EXPECT_EQ(messages.m_strMessageLog, "line one\nline two\n--\n");
}

TEST(AppMessages, TheBoxCanBeReplacedOnceTheWindowExists)
{
    test::RecordingMessageSink early;
    test::RecordingMessageSink window;
    AppMessages messages(&early);
    messages.SetBoxSink(&window);
    messages.ShowMessage("text", MB_OK);
    EXPECT_TRUE(early.entries.empty());
    EXPECT_EQ(window.entries.size(), 1u);
}

TEST(AppMessages, WithoutABoxMessagesGoToStandardError)
{
    AppMessages messages;
    // Capturing has to begin before the message is written; GetCapturedStderr ends it.
    testing::internal::CaptureStderr();
    messages.ShowMessage("no window yet", MB_ICONWARNING);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zel warning: no window yet\n");
}

} // namespace
} // namespace zel
