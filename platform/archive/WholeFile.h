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

// Replaces `path` with `bytes`, or raises CFileException and changes nothing. Only a regular
// file is replaced, or a new one created where nothing is: a folder, a device, a FIFO or a
// socket is refused. A symbolic link is written through (the file it leads to is replaced in
// its own folder and the link stays) when the link and that file belong to this process's
// user; a link of another user, to another user's file, or to nothing is refused. The new file
// gets `fileMode` when it is 0 or more; otherwise an existing target's permission bits, and
// 0666 less the umask for a new one. The bytes go to "<target>.<pid>.<random>.tmp" beside the
// target, created exclusively and removed on every failure; a save also removes such files of
// its target left behind by processes that no longer run (a save that was killed).
void WriteWholeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                              int fileMode = -1);
void WriteWholeFileAtomically(const std::string& path, std::string_view bytes, int fileMode = -1);

// The two halves of WriteWholeFileAtomically, for files that are replaced together: the
// constructor checks the target, writes the bytes beside it and makes them durable (raising and
// leaving nothing as the whole write does); Commit renames them over the target. A StagedFile
// destroyed without Commit removes its bytes and leaves the target as it was, so several files
// can all be checked and written before the first of them is replaced.
class StagedFile {
public:
    StagedFile(const std::string& path, std::span<const std::uint8_t> bytes, int fileMode = -1);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Raises CFileException when the rename fails; the target is then as it was.
    void Commit();

private:
    std::string m_path;   // as the caller named it, for the messages
    std::string m_target; // the file replaced (a link's end)
    std::string m_temp;   // the bytes beside it; empty once committed or removed
};

} // namespace zel
