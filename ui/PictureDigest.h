#pragma once
// FNV-1a over the bytes of what a picture is drawn from: equal digests, equal pictures.
#include <cstddef>
#include <cstdint>

namespace zel {

class PictureDigest {
public:
    template <typename T> void Add(const T* values, std::size_t count)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(values);
        for (std::size_t i = 0; i < count * sizeof(T); ++i) {
            m_hash = (m_hash ^ bytes[i]) * 0x100000001b3ULL;
        }
    }
    template <typename T> void Add(T value) { Add(&value, 1); }
    std::uint64_t Value() const { return m_hash; }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

} // namespace zel
