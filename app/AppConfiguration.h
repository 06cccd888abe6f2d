#pragma once
// The machine-wide configuration that the port configuration utility writes: the number of the
// motion controller's serial port and the serial number of the scan head, read from the
// registry at start-up. Missing configuration ends the process with exit code 13, after the
// message and a detail line on standard error.
#include "instruments/camera/HeadConfiguration.h"
#include "instruments/machine/MachineSettings.h"
#include "platform/core/MessageSink.h"
#include "sequencing/SweepRun.h"
#include "store/ResultsKeeper.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zel {

inline constexpr const char* kConfigurationKey = kMachineParametersKey;
inline constexpr const char* kPortValue = "PortCommunication";
inline constexpr const char* kScanHeadValue = "LorvaneScanHeadSN";
// The optional values (MotionReadInterval, SweepSpeedUnit, SweepRampUnit,
// KeptProfileRevolutions) are those of instruments/machine/MachineSettings.h, taken as
// ReadMachineSetting takes them: outside their range, zel keeps its defaults
// (SweepMachine's, kDefaultKeptProfileRevolutions).
inline constexpr int kStartRefusedExitCode = 13;

// Ends the process with the code; tests pass one that records the code and returns.
using ProcessExit = std::function<void(int code)>;

class AppConfiguration {
public:
    // `messages` must outlive this object. The default exit is std::exit.
    explicit AppConfiguration(MessageSink& messages, ProcessExit exit = {});

    // Returns the port number n of COMn and sets m_head, m_dwScanHeadSN (0 when that value is
    // absent or unreadable) and m_motionReadInterval (empty when that value is absent or
    // unreadable). When the key or the port value cannot be read: an error message, then the exit
    // function with code 13; should that return, the result is 0.
    int ReadConfiguration();

    std::uint32_t m_dwScanHeadSN = 0;
    std::optional<std::uint32_t> m_motionReadInterval;
    SweepMachine m_sweepMachine;
    std::uint16_t m_wKeptProfileRevolutions = kDefaultKeptProfileRevolutions;
    // The head the runs measure with (HeadConfiguration.h); the slit profiler by default.
    HeadConfiguration m_head;

private:
    MessageSink& m_messages;
    ProcessExit m_exit;
};

// One line on standard error ("zel: " and the text) beside a start-up message: the detail that
// says why (which hive file and line is damaged, who writes a missing configuration ...). It
// goes there even when the message itself is shown in a box.
void WriteStartupDetail(const std::string& text);
// What is missing from the machine configuration (`what`: "key ...", "value ...") and
// who writes it.
std::string ConfigurationMissingDetail(const std::string& what);

// "COM%d" with the port number as a signed decimal.
std::string PortName(int port);

} // namespace zel
