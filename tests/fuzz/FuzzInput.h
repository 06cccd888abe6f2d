#pragma once
// The fuzz targets' entry point, and a reader that hands a target the fuzzer's bytes piece by
// piece (a length, a choice, a number), giving zeros once they run out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zel::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_used >= m_size; }
    std::uint8_t Byte() { return Empty() ? 0 : m_data[m_used++]; }
    template <typename T> T Value()
    {
        T value{};
        const std::size_t n = std::min(sizeof value, m_size - std::min(m_used, m_size));
        std::memcpy(&value, m_data + m_used, n);
        m_used += n;
        return value;
    }
    // Up to `maximum` bytes.
    std::string Text(std::size_t maximum)
    {
        const std::size_t n = std::min<std::size_t>(Byte() % (maximum + 1), m_size - m_used);
        std::string text(reinterpret_cast<const char*>(m_data + m_used), n);
        m_used += n;
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

// A broken invariant: stops the fuzzer with this input.
[[noreturn]] inline void Broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    __builtin_trap();
}

} // namespace zel::fuzz
