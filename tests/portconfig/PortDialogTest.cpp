/*
 * Exercises the port dialog through its control model and compares what it shows, stores and
 * reports. Most tests follow one path: fill a rig's hive, open the dialog, change controls as a
 * user would, press a button or call the handler, then read the hive again. Tables carry the
 * variations, and every row gets a rig of its own, so unlike a shared hive no row depends on an
 * earlier one. Refusals are checked from both sides, by the message that appears and by the values
 * that must not change.
 */
#include "app/AppConfiguration.h"
#include "tests/portconfig/PortDialogRig.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using test::PortDialogRig;
using Ports = std::vector<std::string>;

// The utility and the measurement program each have their own constants for the key and the value
// names. If one side were renamed alone, the dialog would store where the program does not look,
// and no other test here would notice.
TEST(PortDialog, WritesTheValuesTheMeasurementProgramReads)
{
    EXPECT_STREQ(kPortConfigurationKey, kConfigurationKey);
    EXPECT_STREQ(kPortCommunicationValue, kPortValue);
    EXPECT_STREQ(kScanHeadSNValue, kScanHeadValue);
}

// What the elevated dialog shows and what Set or Refresh leaves in the configuration.
TEST(PortDialog, ListSelectionAndStoredValues)
{
    enum class Action { None, Set, Refresh };
    struct Case {
        const char* what;
        std::optional<Ports> map; // nothing: no serial-port map at all
        // When false, the configuration key is not created at all, which is a different start from
        // a key without values: the list then has no selection instead of None.
        bool parametersKey;
        std::optional<std::uint32_t> port, serial; // stored before
        Action action;
        // An index into the list, where 0 is None and the ports follow in map order.
        int pick;          // entry the user picks first, -1 none
        const char* typed; // serial-number text typed first, or null
        Ports items;       // the list after start-up
        int selected;      // its selection after start-up
        const char* shownSerial;
        std::optional<std::uint32_t> portAfter, serialAfter;
    };
    // With 1 stored and None, COM10, COM1 listed, entry 2 is selected, since the match is on the
    // port's number and not on its position. With 5 stored and no COM5, None is shown but the 5
    // stays until something is written. In the Refresh row with 7 stored, COM1 is picked and 99
    // typed; reloading drops both, selects None because COM7 is missing, and writes back 0 and 42.
    const Case cases[] = {
        {"no serial-port map",
         std::nullopt,
         true,
         3,
         8,
         Action::None,
         -1,
         nullptr,
         {"None"},
         0,
         "8",
         3,
         8},
        {"stored 1 with None, COM10, COM1",
         Ports{"COM10", "COM1"},
         true,
         1,
         0,
         Action::None,
         -1,
         nullptr,
         {"None", "COM10", "COM1"},
         2,
         "0",
         1,
         0},
        {"stored 5 without COM5",
         Ports{"COM10", "COM1"},
         true,
         5,
         0,
         Action::None,
         -1,
         nullptr,
         {"None", "COM10", "COM1"},
         0,
         "0",
         5,
         0},
        {"no stored port",
         Ports{"COM4"},
         true,
         std::nullopt,
         12,
         Action::None,
         -1,
         nullptr,
         {"None", "COM4"},
         0,
         "12",
         std::nullopt,
         12},
        {"no parameters key: nothing selected",
         Ports{"COM4"},
         false,
         std::nullopt,
         std::nullopt,
         Action::None,
         -1,
         nullptr,
         {"None", "COM4"},
         -1,
         "0",
         std::nullopt,
         std::nullopt},
        {"None and Set writes 0",
         Ports{"COM3"},
         true,
         3,
         77,
         Action::Set,
         0,
         nullptr,
         {"None", "COM3"},
         1,
         "77",
         0,
         77},
        {"a port and a number set together",
         Ports{"COM3", "COM12"},
         true,
         3,
         77,
         Action::Set,
         2,
         "4294967295",
         {"None", "COM3", "COM12"},
         1,
         "77",
         12,
         4294967295u},
        {"Refresh writes the reloaded values back",
         Ports{"COM1"},
         true,
         7,
         42,
         Action::Refresh,
         1,
         "99",
         {"None", "COM1"},
         0,
         "42",
         0,
         42},
        {"Refresh without a selection writes port 0",
         Ports{"COM1"},
         false,
         std::nullopt,
         std::nullopt,
         Action::Refresh,
         -1,
         nullptr,
         {"None", "COM1"},
         -1,
         "0",
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortDialogRig rig;
        if (c.map) {
            rig.WriteSerialMap(*c.map);
        }
        if (c.parametersKey) {
            rig.WriteConfiguration(c.port, c.serial);
        }
        COBConfigDlg& dialog = rig.Open(true);
        EXPECT_EQ(dialog.Caption(), kPortConfigElevatedCaption);
        EXPECT_EQ(rig.Ports(), c.items);
        EXPECT_EQ(rig.Selection(), c.selected);
        EXPECT_EQ(rig.model.Text(kPortScanHeadEdit), c.shownSerial);

        if (c.pick >= 0) {
            ASSERT_TRUE(rig.model.Select(kPortList, c.pick));
        }
        if (c.typed != nullptr) {
            ASSERT_TRUE(rig.model.Type(kPortScanHeadEdit, c.typed));
        }
        if (c.action == Action::Set) {
            ASSERT_TRUE(rig.model.Click(kPortSetButton));
            // Set ends the dialog with its button as the result, while Refresh has to leave it
            // open without one.
            EXPECT_EQ(dialog.Result(), kPortSetButton);
        } else if (c.action == Action::Refresh) {
            ASSERT_TRUE(rig.model.Click(kPortRefreshButton));
            EXPECT_FALSE(dialog.Result());
            // The text typed before Refresh must have given way to the stored number.
            EXPECT_EQ(rig.model.Text(kPortScanHeadEdit), c.shownSerial);
        }
        EXPECT_EQ(PortDialogRig::Stored(kPortCommunicationValue), c.portAfter);
        EXPECT_EQ(PortDialogRig::Stored(kScanHeadSNValue), c.serialAfter);
        // None of these rows is an error, so not even the missing map or key may bring up a
        // message.
        EXPECT_TRUE(rig.messages.entries.empty());
    }
}

TEST(PortDialog, SetRefusesWhatTheDialogCannotStore)
{
    struct Case {
        const char* what;
        // True leaves the configuration key out, which is how the list comes to have no selection.
        bool removeSelection;
        const char* typed;
        const char* message;
        unsigned type;
    };
    // The first row types a valid 5, so only the missing selection can be the cause of its
    // message. The others have COM2 selected and fail on the text alone; 4294967296 is the first
    // number that no longer fits in 32 bits.
    const Case cases[] = {
        {"no port selected", true, "5", kPortNoSelectionMessage, MB_ICONERROR},
        {"empty serial number", false, "", kUnsignedNumberPrompt, MB_ICONWARNING},
        {"letters", false, "12a", kUnsignedNumberPrompt, MB_ICONWARNING},
        {"a sign", false, "-1", kUnsignedNumberPrompt, MB_ICONWARNING},
        {"past 32 bits", false, "4294967296", kUnsignedNumberPrompt, MB_ICONWARNING},
        {"a decimal point", false, "1.5", kUnsignedNumberPrompt, MB_ICONWARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortDialogRig rig;
        rig.WriteSerialMap({"COM2"});
        if (!c.removeSelection) {
            rig.WriteConfiguration(2, 31);
        }
        COBConfigDlg& dialog = rig.Open(true);
        // Taken after the dialog has opened, so that the comparison covers the click on Set alone.
        // Comparing the whole hive file also catches a port written before the serial number was
        // refused.
        const std::string hive = test::TempRegistryFolder::ReadFile(rig.registry.MachineHive());
        ASSERT_TRUE(rig.model.Type(kPortScanHeadEdit, c.typed));
        ASSERT_TRUE(rig.model.Click(kPortSetButton));

        ASSERT_EQ(rig.messages.entries.size(), 1u);
        EXPECT_EQ(rig.messages.entries[0].text, c.message);
        EXPECT_EQ(rig.messages.entries[0].type, c.type);
        EXPECT_FALSE(dialog.Result());
        EXPECT_EQ(test::TempRegistryFolder::ReadFile(rig.registry.MachineHive()), hive);
        if (!c.removeSelection) {
            // The refused text must not reach the member either, and the focus goes to the edit so
            // the user can correct it.
            EXPECT_EQ(dialog.m_dwScanHeadSN, 31u);
            EXPECT_EQ(rig.model.Focus(), kPortScanHeadEdit);
        }
    }
}

// Both the port and the number are changed first, so saving either of them on the way out would be
// noticed.
TEST(PortDialog, EscapeEndsWithoutSaving)
{
    PortDialogRig rig;
    rig.WriteSerialMap({"COM2"});
    rig.WriteConfiguration(0, 5);
    COBConfigDlg& dialog = rig.Open(true);
    ASSERT_TRUE(rig.model.Select(kPortList, 1));
    ASSERT_TRUE(rig.model.Type(kPortScanHeadEdit, "6"));
    dialog.OnCancel();
    EXPECT_EQ(dialog.Result(), kPortCancelCommand);
    EXPECT_EQ(PortDialogRig::Stored(kPortCommunicationValue), 0u);
    EXPECT_EQ(PortDialogRig::Stored(kScanHeadSNValue), 5u);
}

TEST(PortDialog, OnlyComAndANumberIsStoredAsAPort)
{
    // The prefix has to be in capitals and be followed by digits up to the end; everything else
    // gives 0, the same number as None. The last entry has only digits but exceeds 32 bits, and it
    // must give 0 too instead of a wrapped number.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"COM1", 1},  {"COM255", 255}, {"None", 0},
        {"COM", 0},   {"COM-3", 0},    {"COM 3", 0},
        {"COM3x", 0}, {"com3", 0},     {"COM99999999999", 0},
    };
    for (const auto& [entry, port] : cases) {
        EXPECT_EQ(PortNumberOf(entry), port) << entry;
    }
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// Nothing is returned for a missing key as well as for a missing value, which the camera cases use
// to show that a refusal stored nothing.
std::optional<std::string> StoredText(const char* value)
{
    RegistryKey key;
    if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_READ, key)) {
        return std::nullopt;
    }
    return key.QueryString(value);
}

// The Camera group: what Set stores for the head, and what it refuses; the port and the serial
// number are stored as always beside it.
TEST(PortDialog, TheCameraGroupChoosesTheHead)
{
    struct Case {
        const char* what;
        bool camera;
        const char* id;
        const char* pixel;
        const char* message; // shown instead of storing, or null
        std::optional<std::string> kind, storedId, storedPixel;
    };
    const std::optional<std::string> none;
    // Blanks around an ID are cut off, so an ID of blanks alone counts as missing. An empty pitch
    // is allowed and leaves its value out, but 5,5 with a comma is refused. The pitch is checked
    // even with the camera unchecked, as the last row shows. In the first row nothing was stored
    // for the head before, and nothing is added.
    const Case cases[] = {
        {"left alone", false, "", "", nullptr, none, none, none},
        {"a camera with its pitch", true, " Aravis-Fake-GV01 ", "5.5", nullptr, "Camera",
         "Aravis-Fake-GV01", "5.5"},
        {"a camera that reports its pitch", true, "Basler-1", "", nullptr, "Camera", "Basler-1",
         none},
        {"a camera without an ID", true, "  ", "5.5", kPortCameraIdMessage, none, none, none},
        {"a pitch that is no number", true, "Basler-1", "5,5", kPortPixelSizeMessage, none, none,
         none},
        {"a pitch of 0", false, "", "0", kPortPixelSizeMessage, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::PortDialogRig rig;
        rig.WriteSerialMap({"COM1"});
        rig.WriteConfiguration(1, 42);
        COBConfigDlg& dialog = rig.Open(true);
        EXPECT_FALSE(rig.model.IsChecked(kPortCameraCheck));
        rig.model.SetCheck(kPortCameraCheck, c.camera);
        rig.model.SetText(kPortCameraIdEdit, c.id);
        rig.model.SetText(kPortCameraPixelEdit, c.pixel);
        // The handler is called directly, after the controls were set without going through user
        // input.
        dialog.OnOK();
        if (c.message) {
            ASSERT_EQ(rig.messages.entries.size(), 1u);
            EXPECT_EQ(rig.messages.entries[0].text, c.message);
            // A refusal keeps the dialog open, so there is no result yet.
            EXPECT_FALSE(dialog.Result().has_value());
        } else {
            EXPECT_TRUE(rig.messages.entries.empty());
            EXPECT_EQ(test::PortDialogRig::Stored(kScanHeadSNValue), 42u);
        }
        EXPECT_EQ(StoredText(kHeadKindValue), c.kind);
        EXPECT_EQ(StoredText(kCameraIdValue), c.storedId);
        EXPECT_EQ(StoredText(kCameraPixelSizeValue), c.storedPixel);
    }

    // A stored camera is shown, and unchecking it goes back to the scan head.
    test::PortDialogRig rig;
    rig.WriteSerialMap({"COM1"});
    rig.WriteConfiguration(1, 42);
    {
        // The block closes the key before the dialog opens and reads the same values.
        RegistryKey key;
        ASSERT_TRUE(
            RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_ALL_ACCESS, key));
        // The last member, 4, is the camera's iso frame count, which has no control in these tests
        // and is looked at again at the end.
        ASSERT_TRUE(WriteHeadConfiguration(key, {true, "Cam-7", 3.45, 4}));
    }
    COBConfigDlg& dialog = rig.Open(true);
    EXPECT_TRUE(rig.model.IsChecked(kPortCameraCheck));
    EXPECT_EQ(rig.model.Text(kPortCameraIdEdit), "Cam-7");
    EXPECT_EQ(rig.model.Text(kPortCameraPixelEdit), "3.45");
    rig.model.SetCheck(kPortCameraCheck, false);
    dialog.OnOK();
    // Going back writes Slit explicitly, unlike the untouched case above, where the kind stays
    // absent.
    EXPECT_EQ(StoredText(kHeadKindValue), "Slit");
    // Changing the head must leave the camera's other settings in place, so the 4 is still there
    // if the camera is chosen again.
    EXPECT_EQ(test::PortDialogRig::Stored(kCameraIsoFramesValue), 4u);
}

} // namespace
} // namespace zel
