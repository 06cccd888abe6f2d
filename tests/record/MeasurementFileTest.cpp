/*
 * Pins down the byte layout of measurement files and how loading and saving behave when something
 * goes wrong. Expected bytes come from the Bytes helper and not the archive writer, so a mistake
 * shared by reader and writer cannot cancel out. Most tests work in memory, where the output of
 * StoreMeasurement also serves as a snapshot to prove a target unchanged; the fixture at the end
 * goes through real files. MarkTarget gives a record recognisable values before a load, which
 * shows what the load replaced.
 */
#include "record/MeasurementFile.h"
#include "RecordTestData.h"
#include "platform/archive/Archive.h"
#include "platform/archive/WholeFile.h"
#include "tests/fakes/RecordingMessageSink.h"

#include "tests/fakes/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace zel {
namespace {

using test::Bytes;
using test::RecordingMessageSink;

// The body items a record of `schema` carries, with distinct values, assembled by hand.
Bytes HandBuiltFile(std::uint16_t schema)
{
    Bytes b;
    b.cls(schema);
    // Each list is a 16-bit count followed by its floats: positions, then the widths of axis 0 and
    // of axis 1.
    b.u16(3).f32(170.0f).f32(220.5f).f32(270.0f);
    b.u16(3).f32(1200.0f).f32(800.0f).f32(-1.0f);
    b.u16(3).f32(1100.0f).f32(700.0f).f32(650.0f);
    // Only schemas 4 to 7 have a body; for the others the file ends after the three lists.
    if (schema < 4 || schema > 7) {
        return b;
    }
    b.u16(11).f32(1064.0f).f32(12.5f).f32(35.0f).f32(20.0f).f32(150.0f).i32(1).f32(12.5f).f32(
        0.25f);
    // An axis block is 22 bytes plus 8 per sample. Its count, here 2, stands before the last two
    // header floats, and the samples follow as amplitude and position pairs.
    b.u16(3).f32(0.5f).f32(1.5f).u32(2).f32(-0.75f).f32(410.0f);
    b.f32(10.0f).f32(-1.0f).f32(20.0f).f32(1.0f);
    b.u16(4).f32(0.25f).f32(-1.5f).u32(1).f32(0.5f).f32(420.0f);
    b.f32(30.0f).f32(2.0f);
    // Texts take one byte per character on disk after a length, so 0xB2 is a single byte here
    // although the loaded string holds it as UTF-8.
    b.u8(8).raw("M\xB2 laser");
    b.u8(4).raw("Jos\xE9");
    // Date status 0 means valid; the date is a day count whose fraction .5 is noon.
    b.i32(0).f64(45000.5);
    b.i32(1);
    b.u16(2);
    b.f32(0.5f).f32(0.25f).u16(3).u16(4).f32(0.125f);
    b.f32(1.0f).f32(2.0f).u16(65535).u16(5).f32(-1.0f);
    if (schema == 4) {
        return b;
    }
    // Schema 5 appends the beam width method, schema 6 the mode and six floats per axis, schema 7
    // the lens index. New items go only at the end, so an older body is a prefix of a newer one.
    b.i32(1);
    if (schema == 5) {
        return b;
    }
    b.u16(3);
    for (int axis = 0; axis < 2; ++axis) {
        // Axis 1 gets twice the values of axis 0, so swapped axes would show: Z+ is 110 against
        // 220.
        const float k = axis == 0 ? 1.0f : 2.0f;
        b.f32(100 * k).f32(200 * k).f32(110 * k).f32(90 * k).f32(3 * k).f32(4 * k);
    }
    if (schema == 6) {
        return b;
    }
    b.i32(5);
    return b;
}

// A record whose fields differ from both the defaults and the hand-built file.
void MarkTarget(CParameters& p)
{
    p.m_fWavelength = 500.0f;
    p.m_nBeamWidthMethod = 1;
    p.m_wMode = 1;
    p.m_fRayZPlus[0] = 7.0f;
    p.m_fFocalDivergence[1] = 8.0f;
    p.m_nLensIndex = 9;
    p.m_strOperator = "kept";
    p.m_lstPosition = {1.0f, 2.0f};
    p.m_lstWidth[0] = {3.0f, 4.0f};
}

TEST(MeasurementFile, NewRecordGivesTheDocumented179Bytes)
{
    Bytes expected;
    expected.cls(7).u16(0).u16(0).u16(0);
    expected.u16(10).f32(633.0f).f32(10.0f).f32(30.0f).f32(10.0f).f32(200.0f).i32(0).f32(10.0f).f32(
        0.0f);
    for (int axis = 0; axis < 2; ++axis) {
        expected.u16(0).f32(0).f32(0).u32(0).f32(0).f32(0);
    }
    expected.u8(0).u8(0).i32(0).f64(0.0).i32(0).u16(0).i32(1).u16(2);
    for (int i = 0; i < 12; ++i) {
        expected.f32(0.0f);
    }
    expected.i32(0);

    const std::vector<std::uint8_t> bytes = StoreMeasurement(CParameters());
    // 17 bytes for the class record, 6 for three empty lists, 34 for the settings block, 44 for
    // two axis blocks without samples and 78 for the rest make 179.
    ASSERT_EQ(bytes.size(), 179u);
    EXPECT_EQ(bytes, expected.data);
    const std::uint8_t head[] = {0xFF, 0xFF, 0x07, 0x00, 0x0B, 0x00};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 17), "CParameters");
    // 633.0f is 0x441E4000, stored low byte first. It lies at 17 + 6 + 2 = 25, after the block's
    // leading 16-bit word.
    const std::uint8_t wavelength[] = {0x00, 0x40, 0x1E, 0x44};
    EXPECT_TRUE(std::equal(std::begin(wavelength), std::end(wavelength), bytes.begin() + 25));
}

TEST(MeasurementFile, HandBuiltFileReadsFieldByFieldAndWritesBackByteForByte)
{
    const Bytes file = HandBuiltFile(7);
    CParameters p;
    RecordingMessageSink sink;
    LoadMeasurement(file.data, p, sink);
    EXPECT_TRUE(sink.entries.empty());

    EXPECT_EQ(p.m_lstPosition, (std::vector<float>{170.0f, 220.5f, 270.0f}));
    EXPECT_EQ(p.m_lstWidth[0], (std::vector<float>{1200.0f, 800.0f, -1.0f}));
    EXPECT_EQ(p.m_lstWidth[1], (std::vector<float>{1100.0f, 700.0f, 650.0f}));
    EXPECT_EQ(p.m_wReserved, 11);
    EXPECT_EQ(p.m_fWavelength, 1064.0f);
    EXPECT_EQ(p.m_fLaserLensDistance, 12.5f);
    EXPECT_EQ(p.m_fLensScanHeadDistance, 35.0f);
    EXPECT_EQ(p.m_fRepRate, 20.0f);
    EXPECT_EQ(p.m_fFocalLength, 150.0f);
    EXPECT_EQ(p.m_bPulsed, 1);
    EXPECT_EQ(p.m_fRotationFrequency, 12.5f);
    EXPECT_EQ(p.m_fSamplingResolution, 0.25f);
    EXPECT_EQ(p.m_wGain[0], 3);
    EXPECT_EQ(p.m_fFilter[0], 0.5f);
    EXPECT_EQ(p.m_fCentroidZero[0], 1.5f);
    EXPECT_EQ(p.m_nProfilePoints[0], 2u);
    EXPECT_EQ(p.m_fCentroid[0], -0.75f);
    EXPECT_EQ(p.m_fWaistWidth[0], 410.0f);
    EXPECT_EQ(p.m_pfProfileAmplitude[0][0], 10.0f);
    EXPECT_EQ(p.m_pfProfilePosition[0][0], -1.0f);
    EXPECT_EQ(p.m_pfProfileAmplitude[0][1], 20.0f);
    EXPECT_EQ(p.m_pfProfilePosition[0][1], 1.0f);
    EXPECT_EQ(p.m_wGain[1], 4);
    EXPECT_EQ(p.m_fFilter[1], 0.25f);
    EXPECT_EQ(p.m_fCentroidZero[1], -1.5f);
    EXPECT_EQ(p.m_nProfilePoints[1], 1u);
    EXPECT_EQ(p.m_fCentroid[1], 0.5f);
    EXPECT_EQ(p.m_fWaistWidth[1], 420.0f);
    EXPECT_EQ(p.m_pfProfileAmplitude[1][0], 30.0f);
    EXPECT_EQ(p.m_pfProfilePosition[1][0], 2.0f);
    EXPECT_EQ(p.m_strLaserType, "M\u00B2 laser");
    EXPECT_EQ(p.m_strOperator, "Jos\u00E9");
    EXPECT_EQ(p.m_dtMeasurement.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(p.m_dtMeasurement.m_dt, 45000.5);
    EXPECT_EQ(p.m_bUsePreviousSettings, 1);
    ASSERT_EQ(p.m_lstSettings.size(), 2u);
    EXPECT_EQ(p.m_lstSettings[0].fFilter[0], 0.5f);
    EXPECT_EQ(p.m_lstSettings[0].fFilter[1], 0.25f);
    EXPECT_EQ(p.m_lstSettings[0].wGain[0], 3);
    EXPECT_EQ(p.m_lstSettings[0].wGain[1], 4);
    EXPECT_EQ(p.m_lstSettings[0].fSamplingResolution, 0.125f);
    EXPECT_EQ(p.m_lstSettings[1].wGain[0], 65535);
    EXPECT_EQ(p.m_lstSettings[1].fSamplingResolution, -1.0f);
    EXPECT_EQ(p.m_nBeamWidthMethod, 1);
    EXPECT_EQ(p.m_wMode, 3);
    EXPECT_EQ(p.m_fRayWaistPosition[0], 100.0f);
    EXPECT_EQ(p.m_fRayWaistWidth[0], 200.0f);
    EXPECT_EQ(p.m_fRayZPlus[0], 110.0f);
    EXPECT_EQ(p.m_fRayZMinus[0], 90.0f);
    EXPECT_EQ(p.m_fRayDivergence[0], 3.0f);
    EXPECT_EQ(p.m_fFocalDivergence[0], 4.0f);
    EXPECT_EQ(p.m_fRayWaistPosition[1], 200.0f);
    EXPECT_EQ(p.m_fFocalDivergence[1], 8.0f);
    EXPECT_EQ(p.m_nLensIndex, 5);

    // Also covers stored fields not checked above, such as Z+ of axis 1, since a lost value would
    // change the bytes.
    EXPECT_EQ(StoreMeasurement(p), file.data);
}

TEST(MeasurementFile, OlderAndNewerSchemasFillWhatTheyDoNotCarry)
{
    struct Case {
        std::uint16_t schema;
        bool message;
        bool body;
        std::int32_t method;
        std::uint16_t mode;
        float rayZPlus;
        std::int32_t lens;
    };
    // The target's own values are method 1, mode 1, Z+ 7, lens 9 (MarkTarget).
    const Case cases[] = {
        {0, false, false, 1, 1, 7.0f, 9},  {1, true, false, 1, 1, 7.0f, 9},
        {2, true, false, 1, 1, 7.0f, 9},   {3, true, false, 1, 1, 7.0f, 9},
        {4, false, true, 0, 2, 7.0f, 9},   {5, false, true, 1, 2, 7.0f, 9},
        {6, false, true, 1, 3, 110.0f, 0}, {7, false, true, 1, 3, 110.0f, 5},
        {8, false, false, 1, 1, 7.0f, 9},  {0xFFFF, false, false, 1, 1, 7.0f, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schema);
        CParameters p;
        MarkTarget(p);
        RecordingMessageSink sink;
        LoadMeasurement(HandBuiltFile(c.schema).data, p, sink);
        // Schemas 1 to 3 raise one message; 0, 8 and 0xFFFF skip the body without one.
        if (c.message) {
            ASSERT_EQ(sink.entries.size(), 1u);
            EXPECT_EQ(sink.entries[0].text, "File version not supported.\n Please use software "
                                            "version 1.35 to open this file");
            EXPECT_EQ(sink.entries[0].type, MB_ICONERROR);
        } else {
            EXPECT_TRUE(sink.entries.empty());
        }
        // The lists are read whatever the schema, so even a file without a body replaces positions
        // and widths.
        EXPECT_EQ(p.m_lstPosition.size(), 3u);
        EXPECT_EQ(p.m_lstWidth[0], (std::vector<float>{1200.0f, 800.0f, -1.0f}));
        EXPECT_EQ(p.m_fWavelength, c.body ? 1064.0f : 500.0f);
        EXPECT_EQ(p.m_strOperator, c.body ? "Jos\u00E9" : "kept");
        EXPECT_EQ(p.m_nBeamWidthMethod, c.method);
        EXPECT_EQ(p.m_wMode, c.mode);
        EXPECT_EQ(p.m_fRayZPlus[0], c.rayZPlus);
        EXPECT_EQ(p.m_nLensIndex, c.lens);
    }
}

TEST(MeasurementFile, DamagedFileRaisesAndLeavesTheTargetUntouched)
{
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        CArchiveException::Cause cause;
    };
    std::vector<Case> cases;
    const std::vector<std::uint8_t> good = HandBuiltFile(7).data;
    // Tries each proper prefix, from the empty file to one byte short, so the end of file is met
    // inside every item of the layout.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        cases.push_back({"cut at " + std::to_string(cut),
                         std::vector<std::uint8_t>(good.begin(), good.begin() + cut),
                         CArchiveException::endOfFile});
    }
    Bytes otherClass;
    // Same length as CParameters with only the last letter changed, so comparing lengths alone
    // would accept it.
    otherClass.cls(7, "CParameterz").u16(0).u16(0).u16(0);
    cases.push_back({"other class", otherClass.data, CArchiveException::badClass});
    Bytes shortName;
    shortName.cls(7, "CParam").u16(0).u16(0).u16(0);
    cases.push_back({"short class name", shortName.data, CArchiveException::badClass});
    Bytes noClassRecord;
    // 0x8001 refers back to class 1 of those already read. Nothing has been read yet, so the index
    // is bad.
    noClassRecord.u16(0x8001).u16(0).u16(0).u16(0);
    cases.push_back({"class reference", noClassRecord.data, CArchiveException::badIndex});
    Bytes hugeCount;
    // The escape 0xFFFF announces a 32-bit count of about 4.29 billion floats, but only one
    // follows. The load must report the end of the file and not fail on reserving some 16 GiB.
    hugeCount.cls(7).u16(0xFFFF).u32(0xFFFFFFF0u).f32(1.0f);
    cases.push_back({"huge count", hugeCount.data, CArchiveException::endOfFile});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CParameters p;
        MarkTarget(p);
        const std::vector<std::uint8_t> before = StoreMeasurement(p);
        RecordingMessageSink sink;
        try {
            LoadMeasurement(c.bytes, p, sink);
            ADD_FAILURE() << "no archive error";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, c.cause);
            EXPECT_STRNE(e.what(), "");
        }
        EXPECT_EQ(StoreMeasurement(p), before);
    }
}

// Builds a file with one axis block whose sample count is `n`, followed by enough samples.
std::vector<std::uint8_t> FileWithProfileOf(std::uint32_t n)
{
    CParameters p;
    std::vector<std::uint8_t> bytes = StoreMeasurement(p);
    // The X count sits after the class record, three empty lists, the 34-byte block and
    // 10 bytes of the axis block.
    const std::size_t at = 17 + 6 + 34 + 10;
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    // Samples start 12 bytes after the count's offset: 4 for the count and 8 for the two floats
    // behind it. Each sample is 8 bytes of 0x3F, which makes every float 0x3F3F3F3F.
    bytes.insert(bytes.begin() + at + 12, std::size_t{n} * 8, 0x3F);
    return bytes;
}

TEST(MeasurementFile, ProfileAboveTheCapacityIsRefusedAsDamaged)
{
    RecordingMessageSink sink;
    CParameters full;
    // Exactly the capacity must still load; the last position shows that reading reached the final
    // sample.
    LoadMeasurement(FileWithProfileOf(kProfileCapacity), full, sink);
    EXPECT_EQ(full.m_nProfilePoints[0], kProfileCapacity);
    EXPECT_EQ(full.m_pfProfilePosition[0][kProfileCapacity - 1], std::bit_cast<float>(0x3F3F3F3F));

    CParameters p;
    MarkTarget(p);
    const std::vector<std::uint8_t> before = StoreMeasurement(p);
    try {
        // One sample more, with its bytes present, so the refusal comes from the limit and not
        // from the end of the file.
        LoadMeasurement(FileWithProfileOf(kProfileCapacity + 1), p, sink);
        ADD_FAILURE() << "no archive error";
    } catch (const CArchiveException& e) {
        EXPECT_NE(std::string(e.what()).find("32770"), std::string::npos) << e.what();
    }
    EXPECT_EQ(StoreMeasurement(p), before);
    // The sample buffers have their full size from the start and m_nProfilePoints tells how much
    // is in use, so a refused load must not resize them.
    EXPECT_EQ(p.m_pfProfileAmplitude[0].size(), kProfileCapacity);
}

TEST(MeasurementFile, LongTextAndLongListEncodings)
{
    CParameters p;
    // 300 does not fit the one-byte length, so 0xFF announces a 16-bit one: 0x012C.
    p.m_strLaserType = std::string(300, 'a');
    // 70000 exceeds 16 bits, so 0xFFFF announces a 32-bit count: 0x00011170, low byte first.
    p.m_lstPosition.assign(70000, 1.5f);
    const std::vector<std::uint8_t> bytes = StoreMeasurement(p);
    const std::uint8_t count[] = {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00};
    EXPECT_TRUE(std::equal(std::begin(count), std::end(count), bytes.begin() + 17));
    const std::size_t text = 17 + 6 + 70000 * 4 + 2 + 2 + 34 + 22 + 22;
    EXPECT_EQ(bytes[text], 0xFF);
    EXPECT_EQ(bytes[text + 1], 0x2C);
    EXPECT_EQ(bytes[text + 2], 0x01);
    EXPECT_EQ(bytes[text + 3], 'a');
    EXPECT_EQ(bytes[text + 302], 'a');
    EXPECT_EQ(bytes[text + 303], 0x00); // the empty operator text

    CParameters back;
    RecordingMessageSink sink;
    LoadMeasurement(bytes, back, sink);
    EXPECT_EQ(back.m_strLaserType, p.m_strLaserType);
    EXPECT_EQ(back.m_lstPosition, p.m_lstPosition);
}

TEST(MeasurementFile, ListsAreReplacedNotAppended)
{
    CParameters p;
    MarkTarget(p);
    // Appending would give 5 positions, 5 widths and 6 settings in place of 3, 3 and 2.
    p.m_lstSettings.resize(4);
    RecordingMessageSink sink;
    LoadMeasurement(HandBuiltFile(7).data, p, sink);
    EXPECT_EQ(p.m_lstPosition.size(), 3u);
    EXPECT_EQ(p.m_lstWidth[0].size(), 3u);
    EXPECT_EQ(p.m_lstSettings.size(), 2u);
}

class MeasurementFileOnDisk : public ::testing::Test {
protected:
    test::TempFolder temp{"zel-record-test"};
    // Members are initialised in declaration order, so temp has to stand before folder, which asks
    // it for the path.
    std::string folder = temp.Folder();
};

TEST_F(MeasurementFileOnDisk, ProfilesOfAThousandSamplesSurviveSaveAndOpen)
{
    CParameters p;
    test::FillIdealBeamRecord(p);
    for (int axis = 0; axis < 2; ++axis) {
        p.m_nProfilePoints[axis] = 1000;
        for (int j = 0; j < 1000; ++j) {
            p.m_pfProfileAmplitude[axis][j] = static_cast<float>(j * (axis + 1)) * 0.37f;
            p.m_pfProfilePosition[axis][j] = -500.0f + static_cast<float>(j) * 0.01f + axis;
        }
    }
    // The en dash has no Latin-1 code, so a plain Latin-1 conversion would lose it.
    p.m_strLaserType = "Nd:YAG \u2013 1064 nm";
    p.m_dtMeasurement = COleDateTime(2024, 3, 5, 14, 7, 9);
    p.m_bProfilerShown = 1;
    const std::string path = folder + "/beam.zel";
    SaveMeasurementFile(path, p);

    CParameters back;
    RecordingMessageSink sink;
    LoadMeasurementFile(path, back, sink);
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_EQ(back.m_nProfilePoints[axis], 1000u);
        EXPECT_EQ(back.m_pfProfileAmplitude[axis], p.m_pfProfileAmplitude[axis]);
        EXPECT_EQ(back.m_pfProfilePosition[axis], p.m_pfProfilePosition[axis]);
        EXPECT_EQ(back.m_lstWidth[axis], p.m_lstWidth[axis]);
    }
    EXPECT_EQ(back.m_lstPosition, p.m_lstPosition);
    EXPECT_EQ(back.m_strLaserType, p.m_strLaserType);
    EXPECT_EQ(back.m_dtMeasurement.m_dt, p.m_dtMeasurement.m_dt);
    EXPECT_EQ(back.m_bProfilerShown, 0); // not stored
    EXPECT_EQ(ReadWholeFile(path), StoreMeasurement(p));
}

TEST_F(MeasurementFileOnDisk, FailedSaveKeepsTheOldFile)
{
    const std::string path = folder + "/kept.zel";
    CParameters p;
    SaveMeasurementFile(path, p);
    const std::vector<std::uint8_t> old = ReadWholeFile(path);

    // A count above the capacity makes storing fail, and that has to happen before the old file is
    // touched.
    p.m_nProfilePoints[1] = kProfileCapacity + 1;
    EXPECT_THROW(SaveMeasurementFile(path, p), CArchiveException);
    EXPECT_EQ(ReadWholeFile(path), old);
    // A single entry means the failed save left no partial or temporary file beside kept.zel.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(MeasurementFileOnDisk, MissingFileOrFolderRaisesAFileError)
{
    CParameters p;
    RecordingMessageSink sink;
    try {
        LoadMeasurementFile(folder + "/none.zel", p, sink);
        ADD_FAILURE() << "no file error";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_lOsError, ENOENT);
        EXPECT_NE(std::string(e.what()).find("none.zel"), std::string::npos);
    }
    // Saving does not create missing folders.
    EXPECT_THROW(SaveMeasurementFile(folder + "/no/such/folder.zel", p), CFileException);
}

} // namespace
} // namespace zel
