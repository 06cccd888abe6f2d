#pragma once
// Starts the elevated copy of the port configuration utility: the command (pkexec and its
// arguments) as a child process, no shell, the terminal handed on so pkexec's text agent can
// ask when no graphical one runs; its exit code and what it wrote to standard error (also
// passed on to ours) reported when it ends.
#include "portconfig/Elevation.h"

#include <QObject>

namespace zel {

class PkexecLauncher final : public ElevationLauncher {
public:
    bool Start(const std::vector<std::string>& argv,
               std::function<void(int, const std::string&)> finished) override;
};

} // namespace zel
