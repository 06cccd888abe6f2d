#pragma once
// Little-endian writing and bounds-checked reading of the companion file's bytes, for the codec
// of each of its sections. Plain C++.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zel {

class CompanionWriter {
public:
    explicit CompanionWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void U8(std::uint8_t v) { m_out.push_back(v); }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void U64(std::uint64_t v)
    {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void F32(float f)
    {
        std::uint32_t v = 0;
        std::memcpy(&v, &f, sizeof v);
        U32(v);
    }
    void F64(double d)
    {
        std::uint64_t v = 0;
        std::memcpy(&v, &d, sizeof v);
        U64(v);
    }
    void Bytes(std::span<const std::uint8_t> bytes)
    {
        m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    }

private:
    std::vector<std::uint8_t>& m_out;
};

// Reads from a span; every read first asks Has(n), and a reader that finds too few bytes says
// the section is damaged rather than reading past its end.
class CompanionReader {
public:
    explicit CompanionReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool Has(std::uint64_t n) const { return m_bytes.size() - m_at >= n; }
    bool AtEnd() const { return m_at == m_bytes.size(); }
    std::uint8_t U8() { return m_bytes[m_at++]; }
    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(m_bytes[m_at++]) << (8 * i);
        }
        return v;
    }
    std::uint64_t U64()
    {
        const std::uint64_t low = U32();
        return low | static_cast<std::uint64_t>(U32()) << 32;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    float F32()
    {
        const std::uint32_t v = U32();
        float f = 0.0f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
    double F64()
    {
        const std::uint64_t v = U64();
        double d = 0.0;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    std::span<const std::uint8_t> Take(std::size_t n)
    {
        const auto s = m_bytes.subspan(m_at, n);
        m_at += n;
        return s;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

} // namespace zel
