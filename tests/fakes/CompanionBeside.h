#pragma once
// Puts a companion beside a measurement file that is already written, as the file's own (its
// SHA-256 from the file's bytes): for tests that build the two apart.
#include "platform/archive/WholeFile.h"
#include "record/ProfileCompanion.h"

#include <string>

namespace zel::test {

inline void WriteCompanionBeside(const std::string& measurementPath, CompanionFile companion)
{
    companion.recordSha256 = Sha256Of(ReadWholeFile(measurementPath));
    WriteWholeFileAtomically(ProfileCompanionPath(measurementPath), EncodeCompanionFile(companion));
}

inline void WriteProfilesBeside(const std::string& measurementPath, const ProfileCompanion& kept)
{
    CompanionFile companion;
    companion.profiles = kept;
    WriteCompanionBeside(measurementPath, std::move(companion));
}

} // namespace zel::test
