/*
 * Checks how a document clears, saves, opens and exports its measurement, using real files in a
 * temporary folder and a message sink that records what the user would be told. The fixture
 * supplies the folder, the sink and a helper that fills a document with known values. Each test
 * builds its own documents on the shared sink, acts on them, then compares their public fields and
 * the recorded messages. The failure cases also check that the measurement in memory survives.
 */
#include "app/ZelDoc.h"

#include "record/MeasurementFile.h"
#include "tests/fakes/RecordingMessageSink.h"

#include "tests/fakes/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

// Member order matters: dir is initialised from temp, so temp has to stay declared before it.
class ZelDocTest : public ::testing::Test {
protected:
    test::TempFolder temp{"zeldoc-test"};

    // A measured ISO record with Rayleigh values too, in ISO mode.
    void FillMeasured(CZelDoc& doc)
    {
        doc.SetMode(2);
        // Each position gets one entry in both width lists, so the three lists stay equally long.
        for (float p : {170.0f, 180.0f, 190.0f}) {
            doc.m_params.m_lstPosition.push_back(p);
            doc.m_params.m_lstWidth[0].push_back(400.0f);
            doc.m_params.m_lstWidth[1].push_back(410.0f);
        }
        doc.m_params.m_fWavelength = 1064.0f;
        doc.m_params.m_strOperator = "Ada";
        doc.m_params.m_nLensIndex = 4;
        doc.m_params.m_fRayZPlus[0] = 230.0f;
        doc.m_params.m_nProfilePoints[1] = 20;
        doc.m_iso[0].fM2 = 1.2f;
        doc.m_ray[1].fM2 = 1.3f;
    }

    test::RecordingMessageSink messages;
    fs::path dir = temp.Folder();
};

TEST_F(ZelDocTest, DeleteContentsClearsBothMethodsAndKeepsTheSetUp)
{
    for (std::uint16_t mode : {1, 2, 3}) {
        CZelDoc doc(messages);
        FillMeasured(doc);
        // FillMeasured leaves the document in mode 2, so the mode under test has to be set after
        // it.
        doc.SetMode(mode);
        doc.DeleteContents();
        EXPECT_EQ(doc.m_wCurrentMode, mode);
        EXPECT_EQ(doc.m_params.m_wMode, mode);
        EXPECT_TRUE(doc.m_params.m_lstPosition.empty());
        // In mode 1 only the emptied positions and the kept set-up are asserted.
        if (mode != 1) {
            EXPECT_TRUE(doc.m_params.m_lstWidth[0].empty()) << mode;
            EXPECT_EQ(doc.m_params.m_fRayZPlus[0], 0.0f) << mode;
            EXPECT_EQ(doc.m_params.m_nProfilePoints[1], 0u) << mode;
            EXPECT_EQ(doc.m_iso[0].fM2, 0.0f) << mode;
            EXPECT_EQ(doc.m_ray[1].fM2, 0.0f) << mode;
        }
        EXPECT_EQ(doc.m_params.m_fWavelength, 1064.0f);
        EXPECT_EQ(doc.m_params.m_strOperator, "Ada");
        EXPECT_EQ(doc.m_params.m_nLensIndex, 4);
    }
}

TEST_F(ZelDocTest, OpenAndSaveRoundTripAndKeepThePath)
{
    CZelDoc doc(messages);
    FillMeasured(doc);
    const std::string path = (dir / "m.zel").string();
    ASSERT_TRUE(doc.OnSaveDocument(path));

    // A second, unfilled document is used so that the values compared below can only have come
    // from the file.
    CZelDoc other(messages);
    other.SetMode(2);
    ASSERT_TRUE(other.OnOpenDocument(path));
    EXPECT_EQ(other.GetPathName(), path);
    EXPECT_EQ(other.m_params.m_lstPosition, doc.m_params.m_lstPosition);
    EXPECT_EQ(other.m_params.m_lstWidth[1], doc.m_params.m_lstWidth[1]);
    EXPECT_EQ(other.m_params.m_fRayZPlus[0], 230.0f);
    EXPECT_TRUE(messages.entries.empty());
}

TEST_F(ZelDocTest, FileFailuresAreReportedOnceWithTheirCause)
{
    const std::string damaged = (dir / "cut.zel").string();
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end: 6 escaped bytes plus 4 letters make 10. The literal is split because C is a hex
    // digit and would otherwise be read as part of the escape before it. The temporary stream
    // closes at the end of the statement, so the file is complete before it is opened.
    std::ofstream(damaged, std::ios::binary) << std::string("\xFF\xFF\x07\x00\x0B\x00"
                                                            "CPar",
                                                            10);
    const std::string missing = (dir / "none.zel").string();
    // The parent folder is never created, so no file can be made at this path.
    const std::string unwritable = (dir / "no-such-folder" / "m.zel").string();

    struct Case {
        bool automated;
        int action; // 0 open damaged, 1 open missing, 2 save, 3 report
        const char* startsWith;
    };
    const Case cases[] = {
        {false, 0, "Failed to open document.\n"},
        {false, 1, "Failed to open document.\n"},
        {false, 2, "Failed to save document.\n"},
        {false, 3, "Failed to save the report.\n"},
        {true, 0, ""},
        {true, 2, ""},
    };
    for (const Case& c : cases) {
        // The sink is shared by the cases, so it is emptied for the count below to cover one
        // action only.
        messages.entries.clear();
        CZelDoc doc(messages);
        doc.m_bAutomated = c.automated;
        FillMeasured(doc);
        const std::vector<float> measured = doc.m_params.m_lstPosition;
        bool ok = true;
        switch (c.action) {
        case 0:
            ok = doc.OnOpenDocument(damaged);
            break;
        case 1:
            ok = doc.OnOpenDocument(missing);
            break;
        case 2:
            ok = doc.OnSaveDocument(unwritable);
            break;
        case 3:
            doc.ExportAscii(unwritable);
            // The export's outcome is judged by its message alone; this only satisfies the common
            // check after the switch.
            ok = false;
            break;
        }
        EXPECT_FALSE(ok);
        // Fatal on purpose, since entries[0] is read next.
        ASSERT_EQ(messages.entries.size(), 1u) << c.action;
        // Started for automation the error's own text goes out as a plain message.
        EXPECT_EQ(messages.entries[0].type, c.automated ? MB_OK : MB_ICONERROR);
        // Searching backwards from position 0 tests for a prefix. An empty prefix matches any
        // text, so the automated cases check only the type and count.
        EXPECT_EQ(messages.entries[0].text.rfind(c.startsWith, 0), 0u) << messages.entries[0].text;
        EXPECT_TRUE(doc.GetPathName().empty());
        EXPECT_EQ(doc.m_params.m_lstPosition, measured) << "the measurement is kept";
    }
    EXPECT_FALSE(fs::exists(unwritable));
}

TEST_F(ZelDocTest, OldFileVersionLoadsItsListsWithTheMessage)
{
    CParameters p;
    p.m_lstPosition = {1.0f, 2.0f};
    p.m_lstWidth[0] = {3.0f, 4.0f};
    p.m_lstWidth[1] = {5.0f, 6.0f};
    std::vector<std::uint8_t> bytes = StoreMeasurement(p);
    // Only the version byte changes; the rest stays as StoreMeasurement wrote it.
    bytes[2] = 2; // schema 2
    const fs::path path = dir / "old.zel";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    CZelDoc doc(messages);
    // A marker value: finding 800 still there after the open shows that the file did not replace
    // the wavelength.
    doc.m_params.m_fWavelength = 800.0f;
    // The open succeeds even though it also reports a message.
    ASSERT_TRUE(doc.OnOpenDocument(path.string()));
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_EQ(messages.entries[0].text,
              "File version not supported.\n Please use software version 1.35 to open this file");
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(doc.m_params.m_lstWidth[1], (std::vector<float>{5.0f, 6.0f}));
    EXPECT_EQ(doc.m_params.m_fWavelength, 800.0f);
}

} // namespace
} // namespace zel
