// SHA-256 against the published test vectors, whole and fed in pieces that cross the blocks.
#include "platform/archive/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, PublishedVectors)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(c.digest, Sha256Hex(Sha256Of(Bytes(c.message))));
        // Pieces of 1, 2, … 9 bytes, so that every place in a block is a boundary once.
        Sha256 pieces;
        std::size_t at = 0;
        for (std::size_t n = 1; at < c.message.size(); n = n % 9 + 1) {
            const std::size_t take = std::min(n, c.message.size() - at);
            pieces.Update(Bytes(c.message).subspan(at, take));
            at += take;
        }
        EXPECT_EQ(c.digest, Sha256Hex(pieces.Finish()));
    }
}

// Messages whose padding falls at each end of a block: 55, 56 and 63, 64 bytes.
TEST(Sha256, LengthsAtTheBlockEdges)
{
    const std::pair<std::size_t, const char*> cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const auto& [length, digest] : cases) {
        SCOPED_TRACE(length);
        EXPECT_EQ(digest, Sha256Hex(Sha256Of(Bytes(std::string(length, 'a')))));
    }
}

} // namespace
} // namespace zel
