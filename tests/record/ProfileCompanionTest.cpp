// The companion file's format: what it writes reads back, the older versions still read,
// sections it does not know are skipped, and damaged or foreign bytes are refused with a reason
// instead of being taken as profiles or readings.
#include "record/ProfileCompanion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel {
namespace {

// Two locations whose values differ by location and axis where it matters, so a swapped axis or a
// misplaced field shows up on reading. The revolutions are 1 and 2 at the first location, 4 and 5
// at the second.
ProfileCompanion TwoLocations()
{
    ProfileCompanion c;
    c.rotationFrequencyHz = 20.0f;
    c.widthMethod = 1;
    for (int i = 0; i < 2; ++i) {
        LocationProfiles l;
        l.positionMm = 100.0f + 25.0f * i;
        for (int a = 0; a < 2; ++a) {
            l.axis[a].gain = static_cast<std::int16_t>(4 << a);
            l.axis[a].revolutions = static_cast<std::int16_t>(1 + 3 * i + a);
            l.axis[a].filter = 0.5f * a;
            l.axis[a].samplingResolutionUm = 1.1f;
            l.axis[a].profilerWidthUm = 400.0f + a;
            // The first location gets five samples per axis and the second six, so a reader that
            // assumed one common length would lose its place.
            for (int k = 0; k < 5 + i; ++k) {
                l.axis[a].positions.push_back(10.0f * k);
                l.axis[a].amplitudes.push_back(41.0f + k * k);
            }
        }
        c.locations.push_back(l);
    }
    return c;
}

// The axis number is added to the noise and the waist width, which tells the two axes' readings
// apart.
RayleighReadings Readings(int axis)
{
    RayleighReadings r;
    r.measured = true;
    r.count = 10;
    r.relativeNoise = 0.0123 + axis;
    r.degreesOfFreedom = 81;
    r.focalDivergence = 1.5f;
    r.waistWidth = 250.0f + axis;
    r.zPlus = 160.0f;
    r.zMinus = 120.0f;
    r.targetWidth = 353.5f;
    r.plusWidth = 352.0f;
    r.minusWidth = 355.25f;
    return r;
}

// A companion file with an identity, profiles and readings. The refusal tests below count byte
// offsets in its encoded form, so changing the sample data or the set of sections can move them.
CompanionFile Full()
{
    CompanionFile c;
    c.recordSha256 = Sha256Of(std::vector<std::uint8_t>{1, 2, 3});
    c.profiles = TwoLocations();
    c.rayleighReadings = {Readings(0), Readings(1)};
    return c;
}

// A section's bytes as the file lays them out.
std::vector<std::uint8_t> Section(std::uint32_t type, const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> out;
    // Both words go out lowest byte first, and the length counts the body without these eight
    // bytes. Section(77, {9, 9, 9}) becomes 4D 00 00 00, 03 00 00 00, 09 09 09.
    for (std::uint32_t v : {type, static_cast<std::uint32_t>(body.size())}) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Byte offsets in the file of Full(): header 44, then the profiles section's type and length,
// its body from 52 on.
constexpr std::size_t kProfilesBody = 52;

TEST(ProfileCompanion, WhatIsWrittenReadsBack)
{
    const std::vector<std::uint8_t> bytes = EncodeCompanionFile(Full());
    CompanionFile read;
    std::string error;
    ASSERT_TRUE(DecodeCompanionFile(bytes, read, error)) << error;
    ASSERT_TRUE(read.recordSha256.has_value());
    EXPECT_EQ(*Full().recordSha256, *read.recordSha256);
    const ProfileCompanion& p = read.profiles;
    EXPECT_EQ(20.0f, p.rotationFrequencyHz);
    EXPECT_EQ(1, p.widthMethod);
    ASSERT_EQ(2u, p.locations.size());
    EXPECT_EQ(125.0f, p.locations[1].positionMm);
    EXPECT_EQ(8, p.locations[1].axis[1].gain);
    EXPECT_EQ(5, p.locations[1].axis[1].revolutions);
    EXPECT_EQ(0.5f, p.locations[1].axis[1].filter);
    EXPECT_EQ(401.0f, p.locations[0].axis[1].profilerWidthUm);
    // 41 + k * k for k from 0 to 5, the six samples of the second location.
    EXPECT_EQ((std::vector<float>{41, 42, 45, 50, 57, 66}), p.locations[1].axis[0].amplitudes);
    for (int a = 0; a < 2; ++a) {
        const RayleighReadings& r = read.rayleighReadings[static_cast<std::size_t>(a)];
        EXPECT_TRUE(r.measured);
        EXPECT_EQ(10, r.count);
        EXPECT_EQ(0.0123 + a, r.relativeNoise);
        EXPECT_EQ(81, r.degreesOfFreedom);
        EXPECT_EQ(250.0f + a, r.waistWidth);
        EXPECT_EQ(355.25f, r.minusWidth);
    }
    // Encoding the result again covers the fields not compared one by one above, as long as the
    // encoder writes them.
    EXPECT_EQ(bytes, EncodeCompanionFile(read));

    // Each section alone, and none: the header carries the identity by itself.
    CompanionFile profilesOnly = Full();
    // An emptied part is left out of the file altogether, as the 44-byte size of the identity-only
    // file shows.
    profilesOnly.rayleighReadings = {};
    CompanionFile readingsOnly = Full();
    readingsOnly.profiles = {};
    CompanionFile identityOnly;
    identityOnly.recordSha256 = Full().recordSha256;
    for (const CompanionFile& c : {profilesOnly, readingsOnly, identityOnly}) {
        const std::vector<std::uint8_t> one = EncodeCompanionFile(c);
        // read still holds the previous file's contents, so decoding has to replace them. After
        // the profiles-only file, the readings-only one must leave no locations behind.
        ASSERT_TRUE(DecodeCompanionFile(one, read, error)) << error;
        EXPECT_EQ(c.profiles.locations.size(), read.profiles.locations.size());
        EXPECT_EQ(c.rayleighReadings[1].measured, read.rayleighReadings[1].measured);
        EXPECT_EQ(one, EncodeCompanionFile(read));
    }
    EXPECT_EQ(44u, EncodeCompanionFile(identityOnly).size());
}

// The profiles section's body in the layout of versions 1 and 2: straight after the version.
std::vector<std::uint8_t> EarlierVersion(std::uint8_t version, const ProfileCompanion& profiles)
{
    // Only the profiles are set, so their section is the last in the file and everything from its
    // body to the end can be copied.
    CompanionFile c;
    c.profiles = profiles;
    const std::vector<std::uint8_t> current = EncodeCompanionFile(c);
    // Keeps the first 12 bytes, whose byte 8 holds the version. The digest and the section's type
    // and length, bytes 12 to 51, are dropped.
    std::vector<std::uint8_t> bytes(current.begin(), current.begin() + 12);
    bytes[8] = version;
    bytes.insert(bytes.end(), current.begin() + kProfilesBody, current.end());
    return bytes;
}

// Files of versions 1 and 2 carry no identity; the first version, written before profiles were
// averaged, holds one revolution each (0 in that half word).
TEST(ProfileCompanion, EarlierVersionsStillRead)
{
    CompanionFile read;
    std::string error;
    ASSERT_TRUE(DecodeCompanionFile(EarlierVersion(2, TwoLocations()), read, error)) << error;
    EXPECT_FALSE(read.recordSha256.has_value());
    CompanionFile expected;
    expected.profiles = TwoLocations();
    // Comparing encodings checks all stored profile fields at once, and that the old file gained
    // no identity or readings.
    EXPECT_EQ(EncodeCompanionFile(expected), EncodeCompanionFile(read));

    // Version 1 demands 0 revolutions. TwoLocations as it stands, with its counts of 1 to 5, is
    // refused under that version further down.
    ProfileCompanion single = TwoLocations();
    for (LocationProfiles& l : single.locations) {
        for (StoredAxisProfile& a : l.axis) {
            a.revolutions = 0;
        }
    }
    ASSERT_TRUE(DecodeCompanionFile(EarlierVersion(1, single), read, error)) << error;
    ASSERT_EQ(2u, read.profiles.locations.size());
    for (const LocationProfiles& l : read.profiles.locations) {
        // The stored 0 is turned into 1 on reading, so later code sees one count of revolutions
        // whatever the version.
        EXPECT_EQ(1, l.axis[0].revolutions);
        EXPECT_EQ(1, l.axis[1].revolutions);
    }
    // The gain occupies the half word next to the revolutions and must come through unchanged.
    EXPECT_EQ(8, read.profiles.locations[1].axis[1].gain);
}

// A section of a type this program does not know (a later version's) is passed over; the
// sections it knows still read.
TEST(ProfileCompanion, UnknownSectionsAreSkipped)
{
    std::vector<std::uint8_t> bytes = EncodeCompanionFile(Full());
    const std::vector<std::uint8_t> unknown = Section(77, {9, 9, 9});
    // Placed between the header and the first known section, so the reader has to use the unknown
    // section's length to find the next one.
    bytes.insert(bytes.begin() + 44, unknown.begin(), unknown.end());
    // A section without a body is valid, even as the last thing in the file.
    const std::vector<std::uint8_t> empty = Section(78, {});
    bytes.insert(bytes.end(), empty.begin(), empty.end());
    CompanionFile read;
    std::string error;
    ASSERT_TRUE(DecodeCompanionFile(bytes, read, error)) << error;
    EXPECT_EQ((std::vector<std::uint32_t>{77, 78}), read.skippedSections);
    EXPECT_EQ(2u, read.profiles.locations.size());
    EXPECT_TRUE(read.rayleighReadings[0].measured);
    // Skipped sections are remembered by type but not written back: saving the file again drops
    // them.
    EXPECT_EQ(EncodeCompanionFile(Full()), EncodeCompanionFile(read));
}

TEST(ProfileCompanion, DamagedOrForeignBytesAreRefused)
{
    const std::vector<std::uint8_t> good = EncodeCompanionFile(Full());
    // Each call damages a fresh copy, so a case carries just its own change.
    const auto with = [&good](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<std::uint8_t> twice = good;
    // The readings section comes last: 8 bytes of type and length, then 96 of body, 48 for each
    // axis.
    const std::vector<std::uint8_t> readings(good.end() - 8 - 96, good.end());
    twice.insert(twice.end(), readings.begin(), readings.end());
    // Byte 51 is the highest byte of the profiles section's length, so 0x7F makes it claim some
    // two billion bytes.
    std::vector<std::uint8_t> sectionLength = with(kProfilesBody - 1, 0x7F);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    // In the profiles body the location count starts at 8 and the first location at 12: its
    // position, then at 16 the gain, at 18 the revolutions and at 32 the sample count. Writing 0
    // at 18 thus clears the first profile's revolutions, and 0xFF at 32 raises its samples from 5
    // to 255. In the readings body the flag comes first and the noise is a double at 8 to 15; 0xBF
    // in its top byte, which was 0x3F, flips just the sign and gives -0.0123.
    const Case cases[] = {
        {"empty", {}, "the profiles file is no profile companion of a measurement file"},
        {"a measurement file",
         {'Z', 'E', 'L', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         "the profiles file is no profile companion of a measurement file"},
        {"another version", with(8, 4),
         "the profiles file has version 4, which this program does not read"},
        {"cut in its header", std::vector<std::uint8_t>(good.begin(), good.begin() + 40),
         "the profiles file ends inside its header"},
        {"cut in a section's header", std::vector<std::uint8_t>(good.begin(), good.begin() + 48),
         "the profiles file ends inside a section's header"},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 3),
         "the profiles file ends inside a section"},
        {"a section longer than the file", sectionLength,
         "the profiles file ends inside a section"},
        {"bytes after the end", trailing, "the profiles file ends inside a section's header"},
        {"a section twice", twice, "the profiles file holds section 2 twice"},
        {"no revolution averaged", with(kProfilesBody + 18, 0),
         "the profiles file has a damaged profile header"},
        {"a location count the section cannot hold", with(kProfilesBody + 11, 0x7F),
         "the profiles file ends before its last profile"},
        {"a sample count the section cannot hold", with(kProfilesBody + 32, 0xFF),
         "the profiles file ends before its last profile"},
        {"a profiles section shorter than its profiles", with(kProfilesBody - 4, 0),
         "the profiles file ends before its last profile"},
        {"readings measured neither yes nor no", with(good.size() - 96, 7),
         "the profiles file's Rayleigh readings are damaged"},
        {"readings of negative noise", with(good.size() - 96 + 15, 0xBF),
         "the profiles file's Rayleigh readings are damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a filled object, so the checks below prove that a refusal clears what was
        // there before.
        CompanionFile read = Full();
        std::string error;
        EXPECT_FALSE(DecodeCompanionFile(c.bytes, read, error));
        EXPECT_EQ(c.error, error);
        EXPECT_TRUE(read.profiles.locations.empty());
        EXPECT_FALSE(read.rayleighReadings[0].measured);
        EXPECT_FALSE(read.recordSha256.has_value());
    }

    // Versions 1 and 2: their own checks on the body.
    std::vector<std::uint8_t> secondTrailing = EarlierVersion(2, TwoLocations());
    // These versions have no sections, so an extra byte is reported as following the last profile
    // and not as a broken section header.
    secondTrailing.push_back(0);
    for (const auto& [bytes, error] :
         {std::pair{EarlierVersion(1, TwoLocations()),
                    "the profiles file has a damaged profile header"},
          std::pair{secondTrailing, "the profiles file has bytes after its last profile"}}) {
        CompanionFile read;
        std::string why;
        EXPECT_FALSE(DecodeCompanionFile(bytes, read, why));
        EXPECT_EQ(error, why);
    }
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// Holds the crops as its sole section, so their body starts at 52 too. Each location needs width
// times height counts: 3 × 2 = 6 in the first, 2 × 1 = 2 in the second.
CompanionFile WithCrops()
{
    CompanionFile c;
    c.recordSha256 = Sha256Of(std::vector<std::uint8_t>{4, 5, 6});
    c.imageCrops.pixelUm = 5.5f;
    c.imageCrops.sensorWidth = 1280;
    c.imageCrops.sensorHeight = 1024;
    c.imageCrops.fullScale = 4095;
    c.imageCrops.locations = {{100.0f, 1250.5, 3, 600, 480, 3, 2, {1, 2, 3, 4, 5, 6}},
                              {125.0f, 980.0, 3, 610, 470, 2, 1, {7.5f, -0.25f}}};
    return c;
}

TEST(ProfileCompanion, ImageCropsReadBackAndTheirDamageIsRefused)
{
    const std::vector<std::uint8_t> good = EncodeCompanionFile(WithCrops());
    CompanionFile read;
    std::string error;
    ASSERT_TRUE(DecodeCompanionFile(good, read, error)) << error;
    const ImageCrops& crops = read.imageCrops;
    EXPECT_EQ(5.5f, crops.pixelUm);
    EXPECT_EQ(1024u, crops.sensorHeight);
    EXPECT_EQ(4095u, crops.fullScale);
    ASSERT_EQ(2u, crops.locations.size());
    EXPECT_EQ(1250.5, crops.locations[0].exposureUs);
    EXPECT_EQ(610, crops.locations[1].left);
    // The negative and fractional counts show that they are stored as floating point, not as whole
    // sensor counts.
    EXPECT_EQ((std::vector<float>{7.5f, -0.25f}), crops.locations[1].counts);
    EXPECT_EQ(good, EncodeCompanionFile(read));

    // The section's body starts at 52: its header of 20 bytes, then the first location, whose
    // width stands at 52 + 20 + 24.
    const auto with = [&good](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<std::uint8_t> longer = good;
    longer.insert(longer.end(), {0, 0, 0, 0});
    // Byte 48 is the lowest byte of the section's length. Raising it makes the four added bytes
    // part of the section; otherwise they would be read as the start of another one. This works
    // only while the byte doesn't pass 255.
    longer[48] = static_cast<std::uint8_t>(longer[48] + 4);
    // The location count follows four 4-byte fields, hence 16, and is raised from 2 to 9. The
    // width is changed twice: its lowest byte to 200, which asks for 200 × 2 = 400 counts where 6
    // are stored, then its highest byte to 1, which makes it 16777219. The messages number the
    // crops from 1.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"a location count the section cannot hold", with(52 + 16, 9),
         "the profiles file's image crops are cut short"},
        {"a crop wider than the section", with(52 + 20 + 24, 200),
         "the profiles file's image crop 1 is damaged"},
        {"a crop wider than any sensor", with(52 + 20 + 27, 1),
         "the profiles file's image crop 1 is damaged"},
        {"bytes after the last crop", longer,
         "the profiles file's image crops are followed by other bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeCompanionFile(c.bytes, read, error));
        EXPECT_EQ(c.error, error);
        // read enters the loop with two crops from the successful decode above, so the first case
        // shows that a refusal empties them.
        EXPECT_TRUE(read.imageCrops.locations.empty());
    }
}

} // namespace
} // namespace zel
