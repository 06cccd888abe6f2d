// The profile companion's format: what it writes reads back, and damaged or foreign bytes are
// refused with a reason instead of being taken as profiles.
#include "record/ProfileCompanion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel {
namespace {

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
            for (int k = 0; k < 5 + i; ++k) {
                l.axis[a].positions.push_back(10.0f * k);
                l.axis[a].amplitudes.push_back(41.0f + k * k);
            }
        }
        c.locations.push_back(l);
    }
    return c;
}

TEST(ProfileCompanion, WhatIsWrittenReadsBack)
{
    const std::vector<std::uint8_t> bytes = EncodeProfileCompanion(TwoLocations());
    ProfileCompanion read;
    std::string error;
    ASSERT_TRUE(DecodeProfileCompanion(bytes, read, error)) << error;
    EXPECT_EQ(20.0f, read.rotationFrequencyHz);
    EXPECT_EQ(1, read.widthMethod);
    ASSERT_EQ(2u, read.locations.size());
    EXPECT_EQ(125.0f, read.locations[1].positionMm);
    EXPECT_EQ(8, read.locations[1].axis[1].gain);
    EXPECT_EQ(5, read.locations[1].axis[1].revolutions);
    EXPECT_EQ(0.5f, read.locations[1].axis[1].filter);
    EXPECT_EQ(401.0f, read.locations[0].axis[1].profilerWidthUm);
    EXPECT_EQ((std::vector<float>{41, 42, 45, 50, 57, 66}), read.locations[1].axis[0].amplitudes);
    EXPECT_EQ(bytes, EncodeProfileCompanion(read));
}

// Files of the first version, written before profiles were averaged, hold one revolution each.
TEST(ProfileCompanion, AFirstVersionFileReadsAsOneRevolutionPerProfile)
{
    ProfileCompanion single = TwoLocations();
    for (LocationProfiles& l : single.locations) {
        for (StoredAxisProfile& a : l.axis) {
            a.revolutions = 0; // what the first version keeps in that half word
        }
    }
    std::vector<std::uint8_t> bytes = EncodeProfileCompanion(single);
    bytes[8] = 1;
    ProfileCompanion read;
    std::string error;
    ASSERT_TRUE(DecodeProfileCompanion(bytes, read, error)) << error;
    ASSERT_EQ(2u, read.locations.size());
    for (const LocationProfiles& l : read.locations) {
        EXPECT_EQ(1, l.axis[0].revolutions);
        EXPECT_EQ(1, l.axis[1].revolutions);
    }
    EXPECT_EQ(8, read.locations[1].axis[1].gain);
}

TEST(ProfileCompanion, DamagedOrForeignBytesAreRefused)
{
    const std::vector<std::uint8_t> good = EncodeProfileCompanion(TwoLocations());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    std::vector<std::uint8_t> version = good;
    version[8] = 3;
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<std::uint8_t> manyLocations = good;
    manyLocations[23] = 0x7F; // a count of about 2^31 locations in a file of 200 bytes
    std::vector<std::uint8_t> noRevolution = good;
    noRevolution[30] = 0; // the first profile's count of revolutions, after its gain
    std::vector<std::uint8_t> firstVersionCount = good;
    firstVersionCount[8] = 1; // a first-version file has no count there
    std::vector<std::uint8_t> manySamples = good;
    manySamples[44] = 0xFF; // the first profile's sample count
    const Case cases[] = {
        {"empty", {}, "the profiles file is no profile companion of a measurement file"},
        {"a measurement file",
         {'Z', 'E', 'L', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         "the profiles file is no profile companion of a measurement file"},
        {"another version", version,
         "the profiles file has version 3, which this program does not read"},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 3),
         "the profiles file ends before its last profile"},
        {"bytes after the end", trailing, "the profiles file has bytes after its last profile"},
        {"no revolution averaged", noRevolution, "the profiles file has a damaged profile header"},
        {"a count in a first-version file", firstVersionCount,
         "the profiles file has a damaged profile header"},
        {"a count the file cannot hold", manyLocations,
         "the profiles file ends before its last profile"},
        {"a sample count the file cannot hold", manySamples,
         "the profiles file ends before its last profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileCompanion read = TwoLocations();
        std::string error;
        EXPECT_FALSE(DecodeProfileCompanion(c.bytes, read, error));
        EXPECT_EQ(c.error, error);
        EXPECT_TRUE(read.locations.empty());
    }
}

} // namespace
} // namespace zel
