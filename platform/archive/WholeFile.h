#pragma once
// Whole-file reads and writes for documents. A write goes to a temporary file in the same
// folder, is flushed to disk and then renamed over the target, so a failed save never damages
// the file that was there. Failures raise CFileException with the system's error text.
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class CFileException : public std::exception {
public:
    // `osError` is the errno of the failed call; the text names the operation, the file and the
    // system's error text.
    CFileException(std::string fileName, int osError, std::string text)
        : m_strFileName(std::move(fileName)), m_lOsError(osError), m_text(std::move(text))
    {
    }
    const char* what() const noexcept override { return m_text.c_str(); }

    std::string m_strFileName;
    int m_lOsError;

private:
    std::string m_text;
};

// Reads a regular file whole. The open never blocks and never takes a terminal (a FIFO, a
// device); anything that is not a regular file, and a file of more than `maxBytes` (checked
// before reading and again while reading, for a file that grows), raises CFileException with a
// text that says so.
inline constexpr std::uint64_t kNoSizeLimit = ~std::uint64_t{0};
std::vector<std::uint8_t> ReadWholeFile(const std::string& path,
                                        std::uint64_t maxBytes = kNoSizeLimit);

// Replaces `path` with `bytes`. An existing target keeps its permission bits; a new one gets
// 0666 less the umask. On failure the temporary file is removed and the target is
// unchanged. The temporary file is named "<target>.<pid>.<n>.tmp"; a save also removes such
// files of its target left behind by processes that no longer run (a save that was killed).
void WriteWholeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
void WriteWholeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace zel
