#include "DeviceStart.h"

#include "failsafe/FailsafeStates.h"
#include "failsafe/StateFile.h"
#include "hardware/Board.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace olvane::device {

namespace {

uint32_t applyToBoard(Board &board, const SavedState &state) {
    return board.start(state.latch, state.direction, state.volts, state.enabled);
}

// mkdir -p with mode 755: each folder of the path that is missing is made.
// What cannot be made shows when the folder is checked.
void makeFolders(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

} // namespace

void startDevice(DeviceHub &hub, Board *board, const FailsafeOptions &options, AuditLog &audit,
                 asio::io_context &io) {
    DeviceCore &core = hub.core;
    Device &device = core.device();
    const std::string &dir = options.stateDir;
    const std::string fallback =
        options.anyLast() ? "; what starts 'last' starts as an input, at 0 V, disabled" : "";
    bool keep = !dir.empty();
    std::optional<SavedState> last;
    if (keep) {
        // Made as systemd's StateDirectory= makes it, when run by hand.
        makeFolders(dir);
        if (const Result<void> folder = checkStateDir(dir); !folder) {
            audit.event("state not kept: " + folder.text() + fallback);
            keep = false;
        } else if (Result<SavedState> loaded = loadState(dir, device.serial()); loaded) {
            last = *loaded;
        } else if (loaded.code() != ENOENT) {
            audit.event("state file not taken: " + loaded.text() + fallback);
        }
    }
    SavedState start = startState(options, last);
    if (board) {
        if (const uint32_t status = applyToBoard(*board, start); status != 0) {
            audit.event("start state not applied (status " + std::to_string(status) +
                        "): every line an input, the outputs at 0 V and disabled");
            start = SavedState{};
            applyToBoard(*board, start);
        }
    }
    device.restore(start);
    core.publish();
    core.attachFailsafe(std::make_unique<DeviceFailsafe>(
        io, device, options, audit, [&core] { core.publish(); }, Device::Clock::now()));
    if (!keep)
        return;
    const std::string serial = device.serial();
    const std::string file = dir + "/" + stateFileName(serial);
    core.attachStateWriter(std::make_unique<StateWriter>(
        [dir, serial](const SavedState &state) { return saveState(dir, serial, state); }, last,
        [&io, &audit, file](int error) {
            asio::post(io, [&audit, file, error] {
                if (error != 0)
                    audit.stateSaveFailed(file, std::strerror(error));
                else
                    audit.stateSavedAgain(file);
            });
        }));
}

} // namespace olvane::device
