#pragma once
// SHA-256 (FIPS 180-4) of bytes in memory, for the identity of a measurement file: its
// companion and the results store name a file by the digest of its bytes. Plain C++, no library.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest fed in pieces: Update with each piece in order, then Finish once.
class Sha256 {
public:
    Sha256();
    void Update(std::span<const std::uint8_t> bytes);
    Sha256Digest Finish();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_blockUsed = 0;
    std::uint64_t m_totalBytes = 0;
};

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const Sha256Digest& digest);

} // namespace zel
