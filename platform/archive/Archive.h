#pragma once
// The binary archive of the measurement file: a storing archive appends to a byte buffer, a
// loading archive reads from one (files are read and written whole, see WholeFile.h). Holds the
// file's encodings: little-endian integers, floats and doubles, counts, length-prefixed
// Windows-1252 strings (UTF-8 inside the program) and the new-class record of a versionable
// class. Reading past the end or meeting the wrong class raises CArchiveException.
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class CArchiveException : public std::exception {
public:
    enum Cause : int {
        none = 0,
        genericException = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,
        badClass = 6,
        badSchema = 7,
    };

    CArchiveException(Cause cause, std::string text) : m_cause(cause), m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

    Cause m_cause;

private:
    std::string m_text;
};

class CArchive {
public:
    // A storing archive with an empty buffer.
    CArchive() = default;
    // A loading archive over `bytes`, which must outlive it.
    explicit CArchive(std::span<const std::uint8_t> bytes) : m_loading(true), m_input(bytes) {}

    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return !m_loading; }
    bool IsLoading() const { return m_loading; }

    // What a storing archive has written so far.
    const std::vector<std::uint8_t>& GetBuffer() const { return m_output; }
    std::vector<std::uint8_t> TakeBuffer() { return std::move(m_output); }
    // Bytes read so far and bytes left, of a loading archive.
    std::size_t GetPosition() const { return m_pos; }
    std::size_t GetRemaining() const { return m_input.size() - m_pos; }

    void Write(const void* data, std::size_t size);
    // Raises endOfFile, reading nothing, when fewer than `size` bytes are left.
    void Read(void* data, std::size_t size);

    CArchive& operator<<(std::uint8_t v);
    CArchive& operator<<(std::int16_t v);
    CArchive& operator<<(std::uint16_t v);
    CArchive& operator<<(std::int32_t v);
    CArchive& operator<<(std::uint32_t v);
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);
    CArchive& operator>>(std::uint8_t& v);
    CArchive& operator>>(std::int16_t& v);
    CArchive& operator>>(std::uint16_t& v);
    CArchive& operator>>(std::int32_t& v);
    CArchive& operator>>(std::uint32_t& v);
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);

    // Element counts: 2 bytes below 0xFFFF, otherwise FF FF and 4 bytes.
    void WriteCount(std::uint32_t count);
    std::uint32_t ReadCount();

    // A UTF-8 text written as Windows-1252 behind its length prefix (1 byte below 255; FF and
    // 2 bytes below 0xFFFE; FF FF FF and 4 bytes). The reader also takes the wide-string marker
    // FF FE FF ahead of the prefix, after which the length counts UTF-16 characters.
    void WriteString(std::string_view utf8);
    std::string ReadString();

    // The new-class record: FF FF, the 2-byte schema, the 2-byte name length and the name.
    void WriteNewClass(std::string_view className, std::uint16_t schema);
    // Reads a new-class record and checks its name (badIndex when the record is not a new-class
    // record, badClass for another class); returns the schema and keeps it for GetObjectSchema.
    std::uint16_t ReadNewClass(std::string_view expectedName);
    // The schema of the class record last read.
    std::uint16_t GetObjectSchema() const { return m_schema; }

private:
    void CheckStoring() const;
    void CheckLoading() const;
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();
    void WriteU16(std::uint16_t v);
    void WriteU32(std::uint32_t v);

    bool m_loading = false;
    std::vector<std::uint8_t> m_output;
    std::span<const std::uint8_t> m_input;
    std::size_t m_pos = 0;
    std::uint16_t m_schema = 0;
};

} // namespace zel
