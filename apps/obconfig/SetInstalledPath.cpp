// zel-set-installed-path PROGRAM PATH: writes PATH into the installed-path slot of the obconfig
// program file PROGRAM (see InstalledPath.h), in place. Run by `cmake --install`; exit status 0
// done, 1 the file has no single slot or cannot be written, 2 a wrong command line or a path
// that does not fit.
#include "apps/obconfig/InstalledPath.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    using namespace zel;
    if (argc != 3) {
        std::fputs("usage: zel-set-installed-path PROGRAM PATH\n", stderr);
        return 2;
    }
    const std::string path = argv[2];
    const std::size_t markerLength = std::strlen(kInstalledPathMarker);
    if (path.empty() || path[0] != '/' || markerLength + path.size() >= kInstalledPathSlotSize) {
        std::fprintf(stderr, "zel-set-installed-path: %s is not an absolute path that fits\n",
                     path.c_str());
        return 2;
    }
    std::string bytes;
    {
        std::ifstream in(argv[1], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "zel-set-installed-path: cannot read %s\n", argv[1]);
            return 1;
        }
    }
    const std::size_t at = bytes.find(kInstalledPathMarker);
    if (at == std::string::npos || bytes.find(kInstalledPathMarker, at + 1) != std::string::npos ||
        at + kInstalledPathSlotSize > bytes.size()) {
        std::fprintf(stderr, "zel-set-installed-path: %s has no single installed-path slot\n",
                     argv[1]);
        return 1;
    }
    std::string slot = std::string(kInstalledPathMarker) + path;
    slot.resize(kInstalledPathSlotSize, '\0');
    std::fstream file(argv[1], std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(slot.data(), static_cast<std::streamsize>(slot.size()));
    file.flush();
    if (!file) {
        std::fprintf(stderr, "zel-set-installed-path: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
