// What a device does when it starts and when its controller goes away: the
// start state of each line and DAC channel (or the last one, kept in a state
// folder), and the host watchdog with its safe values. Parsed and checked
// here, at the edge; the device takes them as they are.
#pragma once

#include "failsafe/Watchdog.h"
#include "model/DeviceModel.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace olvane::device {

inline constexpr size_t kLines = protocol::kLineCount;

enum class LineStart { Input, Low, High, Last };
enum class EnableStart { No, Yes, Last };
enum class LineSafe { Hold, Low, High };
enum class EnableSafe { Hold, No };

struct DacStart {
    bool last = false;
    double volts = 0; // when not last
};

// The shortest and longest watchdog timeouts; 0 is none.
inline constexpr std::chrono::milliseconds kMinWatchdog{20};
inline constexpr std::chrono::milliseconds kMaxWatchdog{3600000};

struct FailsafeOptions {
    std::array<LineStart, kLines> start{};                      // --start LINE=input|low|high|last
    std::array<DacStart, kChannelCount> dacStart{};             // --dac-start CH=VOLTS|last
    EnableStart dacEnableStart = EnableStart::No;               // --dac-enable-start no|yes|last
    std::string stateDir;                                       // --state-dir DIR
    std::chrono::milliseconds watchdog{0};                      // --watchdog-ms N; 0: none
    WatchdogMode watchdogMode = WatchdogMode::Requests;         // --watchdog-mode requests|sessions
    std::array<LineSafe, kLines> safe{};                        // --safe LINE=low|high|hold
    std::array<std::optional<double>, kChannelCount> dacSafe{}; // --dac-safe CH=VOLTS|hold
    EnableSafe dacEnableSafe = EnableSafe::Hold;                // --dac-enable-safe no|hold

    // True when some start state is `last`, which needs a state folder.
    bool anyLast() const;
};

// Adds the options above to `app`, in a group of their own. Each repeatable
// option's entries are parsed as they are taken; a wrong one (no such line,
// no such mode, a line given twice, volts that are no finite number) fails
// the parse with a message naming the option.
void addFailsafeOptions(CLI::App &app, FailsafeOptions &options);
// Throws CLI::ValidationError when the options do not fit together (a `last`
// without --state-dir, sessions mode without a timeout keep-alive can keep).
void checkFailsafeOptions(const FailsafeOptions &options);

} // namespace olvane::device
