/*
 * Reads and writes a binary archive held in memory, with integers stored low byte first whatever
 * the host's byte order. The typed operators, counts, strings and class records all end in Write,
 * which appends to m_output, or Read, which advances m_pos through m_input. Those two enforce the
 * archive's direction and, when reading, the end of the data. Values carry no type marks, so they
 * must be read in the order and with the types they were written. Failures are raised as
 * CArchiveException.
 */
#include "platform/archive/Archive.h"

#include "platform/archive/CodePage.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace zel {

void CArchive::CheckStoring() const
{
    if (m_loading) {
        throw CArchiveException(CArchiveException::readOnly,
                                "Tried to write to an archive opened for reading.");
    }
}

void CArchive::CheckLoading() const
{
    if (!m_loading) {
        throw CArchiveException(CArchiveException::writeOnly,
                                "Tried to read from an archive opened for writing.");
    }
}

void CArchive::Write(const void* data, std::size_t size)
{
    CheckStoring();
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_output.insert(m_output.end(), p, p + size);
}

void CArchive::Read(void* data, std::size_t size)
{
    CheckLoading();
    // Checked before anything is copied, so a failed read leaves both the position and the
    // caller's buffer unchanged.
    if (size > GetRemaining()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Unexpected end of file: %zu bytes needed at offset %zu, %zu left.", size,
                      m_pos, GetRemaining());
        throw CArchiveException(CArchiveException::endOfFile, text);
    }
    // An empty input may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size != 0) {
        std::memcpy(data, m_input.data() + m_pos, size);
    }
    m_pos += size;
}

void CArchive::WriteU16(std::uint16_t v)
{
    // Low byte first: 0x1234 is stored as 34 12.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    Write(b, 2);
}

void CArchive::WriteU32(std::uint32_t v)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)};
    Write(b, 4);
}

std::uint16_t CArchive::ReadU16()
{
    std::uint8_t b[2];
    Read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t CArchive::ReadU32()
{
    std::uint8_t b[4];
    Read(b, 4);
    // Each byte is widened to 32 bits unsigned before shifting; as a plain int, a top byte of 0x80
    // or more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

CArchive& CArchive::operator<<(std::uint8_t v)
{
    Write(&v, 1);
    return *this;
}
CArchive& CArchive::operator<<(std::int16_t v)
{
    WriteU16(static_cast<std::uint16_t>(v));
    return *this;
}
CArchive& CArchive::operator<<(std::uint16_t v)
{
    WriteU16(v);
    return *this;
}
CArchive& CArchive::operator<<(std::int32_t v)
{
    WriteU32(static_cast<std::uint32_t>(v));
    return *this;
}
CArchive& CArchive::operator<<(std::uint32_t v)
{
    WriteU32(v);
    return *this;
}
CArchive& CArchive::operator<<(float v)
{
    // Stores the bit pattern, not a converted number, so the value survives exactly: 1.0f is
    // 0x3F800000, written as 00 00 80 3F.
    WriteU32(std::bit_cast<std::uint32_t>(v));
    return *this;
}
CArchive& CArchive::operator<<(double v)
{
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // The low half goes first, which makes the eight bytes one little-endian 64-bit value. The
    // reader must take the halves in the same order.
    WriteU32(static_cast<std::uint32_t>(bits));
    WriteU32(static_cast<std::uint32_t>(bits >> 32));
    return *this;
}

CArchive& CArchive::operator>>(std::uint8_t& v)
{
    Read(&v, 1);
    return *this;
}
CArchive& CArchive::operator>>(std::int16_t& v)
{
    v = static_cast<std::int16_t>(ReadU16());
    return *this;
}
CArchive& CArchive::operator>>(std::uint16_t& v)
{
    v = ReadU16();
    return *this;
}
CArchive& CArchive::operator>>(std::int32_t& v)
{
    v = static_cast<std::int32_t>(ReadU32());
    return *this;
}
CArchive& CArchive::operator>>(std::uint32_t& v)
{
    v = ReadU32();
    return *this;
}
CArchive& CArchive::operator>>(float& v)
{
    v = std::bit_cast<float>(ReadU32());
    return *this;
}
CArchive& CArchive::operator>>(double& v)
{
    // Two separate statements fix the order of the reads; within one expression the compiler could
    // choose either half first.
    const std::uint64_t low = ReadU32();
    const std::uint64_t high = ReadU32();
    v = std::bit_cast<double>(low | (high << 32));
    return *this;
}

void CArchive::WriteCount(std::uint32_t count)
{
    // 0xFFFF is kept as the sign that a 32-bit count follows. So 65534 takes two bytes, while
    // 65535 takes six.
    if (count < 0xFFFF) {
        WriteU16(static_cast<std::uint16_t>(count));
    } else {
        WriteU16(0xFFFF);
        WriteU32(count);
    }
}

std::uint32_t CArchive::ReadCount()
{
    const std::uint16_t shortCount = ReadU16();
    if (shortCount != 0xFFFF) {
        return shortCount;
    }
    return ReadU32();
}

void CArchive::WriteString(std::string_view utf8)
{
    // Checks the direction before the text is converted, so a loading archive fails without doing
    // that work.
    CheckStoring();
    const std::string bytes = Utf8ToWindows1252(utf8);
    const std::size_t length = bytes.size();
    // The length prefix grows with the string: one byte up to 254, then FF and 16 bits, then FF FF
    // FF and 32 bits. A string of 300 bytes starts FF 2C 01. The middle form stops at 0xFFFD
    // because ReadString takes 0xFFFE for the wide-string marker. Lengths count Windows-1252
    // bytes, not UTF-8 ones.
    if (length < 0xFF) {
        *this << static_cast<std::uint8_t>(length);
    } else if (length < 0xFFFE) {
        *this << static_cast<std::uint8_t>(0xFF);
        WriteU16(static_cast<std::uint16_t>(length));
    } else {
        *this << static_cast<std::uint8_t>(0xFF);
        WriteU16(0xFFFF);
        WriteU32(static_cast<std::uint32_t>(length));
    }
    Write(bytes.data(), length);
}

std::string CArchive::ReadString()
{
    bool wide = false;
    std::uint32_t length = 0;
    // Runs a second time only after a wide-string marker. The bytes FF FE FF 02 41 00 42 00 set
    // wide, then give length 2, and the two 16-bit units read as "AB".
    for (;;) {
        std::uint8_t b = 0;
        *this >> b;
        if (b < 0xFF) {
            length = b;
            break;
        }
        const std::uint16_t w = ReadU16();
        if (w == 0xFFFE) {
            // The wide-string marker; the real length prefix follows.
            if (wide) {
                throw CArchiveException(CArchiveException::genericException,
                                        "Damaged string: repeated wide-string marker.");
            }
            wide = true;
            continue;
        }
        length = w < 0xFFFF ? w : ReadU32();
        break;
    }
    // A wide length counts 16-bit units, so it is doubled in 64 bits, where even the largest
    // length cannot overflow. Comparing with the remaining bytes before allocating keeps a damaged
    // length from requesting gigabytes.
    const std::uint64_t bytes = wide ? std::uint64_t{length} * 2 : length;
    if (bytes > GetRemaining()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Unexpected end of file: a string of %llu bytes at offset %zu, %zu left.",
                      static_cast<unsigned long long>(bytes), m_pos, GetRemaining());
        throw CArchiveException(CArchiveException::endOfFile, text);
    }
    if (!wide) {
        std::string raw(length, '\0');
        Read(raw.data(), length);
        return Windows1252ToUtf8(raw);
    }
    std::u16string units(length, u'\0');
    for (std::uint32_t i = 0; i < length; ++i) {
        units[i] = static_cast<char16_t>(ReadU16());
    }
    // Goes through Windows-1252 so that wide and narrow strings give text from the same character
    // set.
    return Windows1252ToUtf8(Utf16ToWindows1252(units));
}

void CArchive::WriteNewClass(std::string_view className, std::uint16_t schema)
{
    // The tag 0xFFFF announces a class record: schema, name length, then the name's bytes with no
    // terminator and no code page conversion. ReadNewClass expects this same order.
    WriteU16(0xFFFF);
    WriteU16(schema);
    WriteU16(static_cast<std::uint16_t>(className.size()));
    Write(className.data(), className.size());
}

std::uint16_t CArchive::ReadNewClass(std::string_view expectedName)
{
    const std::uint16_t tag = ReadU16();
    if (tag != 0xFFFF) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "Damaged file: expected a class record, found the tag %04X.", tag);
        throw CArchiveException(CArchiveException::badIndex, text);
    }
    const std::uint16_t schema = ReadU16();
    const std::uint16_t nameLength = ReadU16();
    // The length has 16 bits, so at most 65535 bytes are allocated before Read checks that they
    // are there.
    std::string name(nameLength, '\0');
    Read(name.data(), nameLength);
    if (name != expectedName) {
        std::string text = "Damaged file: the class \"";
        // The name comes raw from the file, so it is converted to UTF-8 for the message; the
        // comparison above uses the bytes as stored.
        text += Windows1252ToUtf8(name);
        text += "\" is not the expected \"";
        text += expectedName;
        text += "\".";
        throw CArchiveException(CArchiveException::badClass, text);
    }
    // Set only once the name has matched, so a rejected record leaves the previous schema in
    // place.
    m_schema = schema;
    return schema;
}

} // namespace zel
