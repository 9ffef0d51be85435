#include "DeviceLink.h"

#include "DeviceReads.h"
#include "DeviceText.h"
#include "Log.h"
#include "protocol/ErrorCodes.h"
#include "winkernel.h"
#include <OlvaneClient.hpp>

#include <algorithm>
#include <ctime>

namespace olvane::mqtt {

namespace {

constexpr uint32_t kWordLength = 4;
// What one DIO_WaitChange asks for: with 1000 devices, 500 requests a second
// while nothing changes; a stop waits for at most one wait.
constexpr uint32_t kWaitMs = 2000;
// A STATE_Next on a session the commands share: short, so a command waits
// well within its own budget.
constexpr uint32_t kSharedWaitMs = 50;
constexpr auto kDirectionReadEvery = std::chrono::seconds(2);
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);
// Connects tried straight away after a session fails, before the device is
// published offline.
constexpr int kQuietAttempts = 2;
// The same news of a device again, at most this often.
constexpr auto kRepeatEvery = std::chrono::minutes(10);
enum Reach { kOnline = 1, kRefused, kUnreachable };
constexpr size_t kSerialSize = 64;
constexpr size_t kModelSize = 64;

} // namespace

DeviceLink::DeviceLink(
    std::string host, LinkSettings settings,
    std::function<std::optional<std::string>(DeviceLink &, const std::string &)> identified,
    std::function<void(CommandRunner &)> schedule)
    : host_(std::move(host)), settings_(settings), identified_(std::move(identified)),
      device_(settings.topics, settings.homeAssistant, settings.publisher),
      commands_(
          device_, settings.topics, settings.publisher, [this] { return commandSession(); },
          [this, schedule = std::move(schedule)] { schedule(commands_); }) {}

DeviceLink::~DeviceLink() {
    requestStop();
    join();
}

void DeviceLink::start() {
    watcher_ = std::thread([this] { watch(); });
}

void DeviceLink::requestStop() {
    commands_.stop();
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void DeviceLink::join() {
    if (watcher_.joinable())
        watcher_.join();
}

bool DeviceLink::sleepFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void DeviceLink::watch() {
    std::chrono::milliseconds retry = kFirstRetry;
    int quietAttempts = 0;
    while (!stopRequested()) {
        if (connect()) {
            retry = kFirstRetry;
            // Back from here when a call fails: a session the library gave
            // up on (a reply later than its budget, on a busy machine) is
            // replaced at once, and the device counts as offline only when a
            // few attempts in a row cannot reach it.
            serve();
            closeSessions();
            quietAttempts = kQuietAttempts;
            continue;
        }
        if (quietAttempts > 0) {
            --quietAttempts;
            continue;
        }
        goOffline(retry);
        if (!sleepFor(retry))
            break;
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLastRetry);
    }
    closeSessions();
    device_.markOffline();
}

bool DeviceLink::stopRequested() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool DeviceLink::serveStream(uint32_t handle) {
    const uint32_t subscribed = STATE_Subscribe(handle);
    if (subscribed == code::NotSupported)
        return false;
    if (subscribed != 0) {
        noteFailure(subscribed, "STATE_Subscribe");
        return true;
    }
    // Commands share this session on a device with none to spare: they wait
    // behind each STATE_Next, so it waits briefly then.
    bool shared = false;
    {
        std::lock_guard lock(mutex_);
        shared = commandHandle_ == handle;
    }
    const uint32_t waitMs = shared ? kSharedWaitMs : kWaitMs;
    bool first = true;
    while (!stopRequested()) {
        uint64_t words[OLVANE_STATE_WORDS] = {};
        uint32_t wordCount = OLVANE_STATE_WORDS;
        std::array<double, kChannels> volts{};
        uint32_t voltCount = kChannels;
        // The device pushes each change, and a heartbeat while a watchdog is
        // set, which this call acknowledges: the wait is only how often a
        // stop is looked for.
        const uint32_t rc = STATE_Next(handle, waitMs, words, &wordCount, volts.data(), &voltCount);
        if (rc == code::Timeout)
            continue;
        if (rc != 0) {
            noteFailure(rc, "STATE_Next");
            return true;
        }
        const uint64_t changed = first ? ~uint64_t{0} : words[OLVANE_STATE_CHANGED];
        const bool snapshot = (words[OLVANE_STATE_FLAGS] & OLVANE_FLAG_SNAPSHOT) != 0;
        first = false;
        // The direction before the levels, so the level of a line just turned
        // input is not taken for its latch.
        if (snapshot || (changed & OLVANE_CHANGED_DIRECTION))
            device_.applyDirection(static_cast<uint32_t>(words[OLVANE_STATE_DIRECTION]));
        device_.applyLevels(static_cast<uint32_t>(words[OLVANE_STATE_LEVELS]));
        const uint64_t dacBits = OLVANE_CHANGED_ENABLE | (0xFu * OLVANE_CHANGED_VOLTS0);
        if (snapshot || (changed & dacBits))
            device_.applyDacStreamed(volts, (words[OLVANE_STATE_FLAGS] & OLVANE_FLAG_ENABLED) != 0);
        if (snapshot || (changed & OLVANE_CHANGED_WATCHDOG))
            device_.applyWatchdog({(words[OLVANE_STATE_FLAGS] & OLVANE_FLAG_TRIPPED) != 0,
                                   static_cast<uint32_t>(words[OLVANE_STATE_TRIPS])});
    }
    return true;
}

void DeviceLink::serve() {
    uint32_t levels = device_.levels();
    uint32_t handle = 0;
    bool polls = false;
    {
        std::lock_guard lock(mutex_);
        handle = watchHandle_;
        polls = pollWatchdog_ || pollDac_;
    }
    // A device that streams is followed by its stream alone: no poll, no wait.
    if (serveStream(handle))
        return;
    auto nextDirectionRead = std::chrono::steady_clock::now() + kDirectionReadEvery;
    auto nextPoll = std::chrono::steady_clock::now() + settings_.poll;
    while (true) {
        // A change ends the wait at once; while something is polled the wait
        // ends at the next poll, too.
        uint32_t waitMs = kWaitMs;
        if (polls) {
            // Rounded up: a wait that ends short of the poll costs another.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                nextPoll - std::chrono::steady_clock::now());
            waitMs = static_cast<uint32_t>(std::clamp<long long>(left.count(), 1, kWaitMs));
        }
        uint32_t code = 0;
        const char *call = "";
        if (!waitForChange(waitMs, levels, code, call)) {
            noteFailure(code, call);
            return;
        }
        if (stopRequested())
            return;
        const auto now = std::chrono::steady_clock::now();
        // Other clients may switch lines, which shows in no level when the
        // latch matches the input: the direction is read after a change, and
        // now and then without one. Read before the levels are applied, so
        // the level of a line just turned input is not taken for its latch.
        const bool changed = ((levels ^ device_.levels()) & protocol::kLineMask) != 0;
        if (changed || now >= nextDirectionRead) {
            nextDirectionRead = now + kDirectionReadEvery;
            uint32_t length = kWordLength;
            uint32_t direction = 0;
            if (const uint32_t rc = DIO_ReadDirection(handle, &length, &direction); rc != 0) {
                noteFailure(rc, "DIO_ReadDirection");
                return;
            }
            device_.applyDirection(direction);
        }
        device_.applyLevels(levels);
        if (polls && now >= nextPoll) {
            if (!pollReports(handle))
                return;
            nextPoll = now + settings_.poll;
        }
    }
}

bool DeviceLink::pollReports(uint32_t handle) {
    bool watchdogToo = false;
    bool dacToo = false;
    {
        std::lock_guard lock(mutex_);
        watchdogToo = pollWatchdog_;
        dacToo = pollDac_;
    }
    if (dacToo) {
        std::array<double, kChannels> volts{};
        bool enabled = false;
        const uint64_t since = device_.dacChanges();
        if (const uint32_t rc = readDacOutputs(handle, volts, enabled); rc != 0) {
            noteFailure(rc, "DAC_GetOutputV");
            return false;
        }
        device_.applyDacRead(volts, enabled, since);
    }
    if (watchdogToo) {
        WatchdogState watchdog;
        uint32_t timeoutMs = 0;
        if (const uint32_t rc = readWatchdog(handle, watchdog, timeoutMs); rc != 0) {
            noteFailure(rc, "WDT_GetStatus");
            return false;
        }
        device_.applyWatchdog(watchdog);
    }
    return true;
}

void DeviceLink::closeSessions() {
    std::lock_guard lock(mutex_);
    if (watchHandle_ != 0)
        Disconnect(watchHandle_);
    if (commandHandle_ != 0 && commandHandle_ != watchHandle_)
        Disconnect(commandHandle_);
    watchHandle_ = commandHandle_ = 0;
}

void DeviceLink::noteFailure(uint32_t code, const char *call) {
    std::lock_guard lock(mutex_);
    lastFailure_ = code;
    lastFailedCall_ = call;
}

bool DeviceLink::waitForChange(uint32_t waitMs, uint32_t &levels, uint32_t &code,
                               const char *&call) {
    uint32_t handle = 0;
    bool canWait = false;
    {
        std::lock_guard lock(mutex_);
        handle = watchHandle_;
        canWait = canWait_;
    }
    uint32_t length = kWordLength;
    if (canWait) {
        uint32_t now = levels;
        const uint32_t rc = DIO_WaitChange(handle, &length, &now, waitMs);
        if (rc == code::InvalidFunction) {
            std::lock_guard lock(mutex_);
            canWait_ = false; // a device that predates the wait: poll it
            return true;
        }
        if (rc != 0) {
            code = rc;
            call = "DIO_WaitChange";
            return false;
        }
        levels = now;
        return true;
    }
    if (!sleepFor(settings_.poll))
        return true;
    if (const uint32_t rc = DIO_ReadAll(handle, &length, &levels); rc != 0) {
        code = rc;
        call = "DIO_ReadAll";
        return false;
    }
    return true;
}

bool DeviceLink::connect() {
    const auto connected = client::connect(host_);
    const uint32_t handle = connected.handle;
    if (handle == 0) {
        noteFailure(connected.code, "ConnectA");
        return false;
    }
    DeviceInfo info;
    DeviceState state;
    std::string serial;
    if (!readDevice(handle, serial, info, state)) {
        Disconnect(handle);
        return false;
    }
    auto id = identified_(*this, serial);
    if (!id) {
        log(host_ + ": " + serial + " is served through another host; leaving it");
        Disconnect(handle);
        std::lock_guard lock(mutex_);
        stopping_ = true;
        return false;
    }
    // Commands get a session of their own so they never queue behind a wait;
    // a device with no session to spare shares the watcher's.
    uint32_t commands = client::connect(host_).handle;
    if (commands == 0)
        commands = handle;
    {
        std::lock_guard lock(mutex_);
        watchHandle_ = handle;
        commandHandle_ = commands;
    }
    info.id = std::move(*id);
    const std::string as = info.id == serial ? "" : " as " + info.id;
    if (device_.connected(std::move(info), state))
        sayReach(kOnline, 0, host_ + ": " + serial + " online" + as);
    return true;
}

bool DeviceLink::readDevice(uint32_t handle, std::string &rawSerial, DeviceInfo &info,
                            DeviceState &state) {
    char serial[kSerialSize] = {};
    char model[kModelSize] = {};
    uint32_t limit = 0;
    uint32_t inUse = 0;
    const char *call = "GetDeviceInfoA";
    uint32_t rc = GetDeviceInfoA(handle, serial, sizeof serial, model, sizeof model, &info.firmware,
                                 &limit, &inUse);
    // Anything may answer at a host: its texts are made UTF-8 before any
    // JSON sees them, and the id comes from the raw bytes.
    rawSerial = serial;
    info.serial = validUtf8(rawSerial);
    info.model = validUtf8(model);
    uint32_t length = kWordLength;
    if (rc == 0) {
        call = "DIO_ReadDirection";
        rc = DIO_ReadDirection(handle, &length, &state.direction);
    }
    if (rc == 0) {
        call = "DIO_ReadAll";
        rc = DIO_ReadAll(handle, &length, &state.levels);
    }
    for (int ch = 0; rc == 0 && ch < kChannels; ++ch) {
        auto &r = info.ranges[static_cast<size_t>(ch)];
        call = "DAC_GetRange";
        rc = DAC_GetRange(handle, ch, 0, &r.low, &r.high);
    }
    if (rc != 0)
        noteFailure(rc, call);
    return rc == 0 && readReports(handle, info, state);
}

bool DeviceLink::readReports(uint32_t handle, DeviceInfo &info, DeviceState &state) {
    // A device that predates a read (1) publishes nothing of it.
    std::array<double, kChannels> volts{};
    bool enabled = false;
    uint32_t rc = readDacOutputs(handle, volts, enabled);
    if (rc != 0 && rc != code::InvalidFunction) {
        noteFailure(rc, "DAC_GetOutputV");
        return false;
    }
    info.dacReadback = rc == 0;
    if (info.dacReadback) {
        std::copy(volts.begin(), volts.end(), state.volts.begin());
        state.dacEnabled = enabled;
    }
    WatchdogState watchdog;
    uint32_t timeoutMs = 0;
    rc = readWatchdog(handle, watchdog, timeoutMs);
    if (rc != 0 && rc != code::InvalidFunction) {
        noteFailure(rc, "WDT_GetStatus");
        return false;
    }
    info.watchdog = rc == 0;
    if (info.watchdog)
        state.watchdog = watchdog;
    rc = readNames(handle, info.lineNames, info.channelNames);
    if (rc != 0 && rc != code::InvalidFunction) {
        noteFailure(rc, "DEVICE_GetNamesA");
        return false;
    }
    info.dacDisable = rc == 0;
    for (std::string &name : info.lineNames)
        name = validUtf8(name);
    for (std::string &name : info.channelNames)
        name = validUtf8(name);
    std::lock_guard lock(mutex_);
    pollDac_ = info.dacReadback;
    // One without a timeout never trips: read once.
    pollWatchdog_ = info.watchdog && timeoutMs > 0;
    return true;
}

namespace {

std::string codeText(uint32_t code) {
    const char *name = errorCodeName(code);
    return "error " + std::to_string(code) + " (" + (name ? name : "unknown") + ")";
}

// The wall-clock time `after` from now, as HH:MM:SS in local time.
std::string clockIn(std::chrono::milliseconds after) {
    const std::time_t at = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now() +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(after));
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[16] = "";
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

} // namespace

void DeviceLink::sayReach(int reach, uint32_t code, const std::string &line) {
    const auto now = std::chrono::steady_clock::now();
    if (reach == saidReach_ && code == saidCode_ && now - saidAt_ < kRepeatEvery)
        return;
    saidReach_ = reach;
    saidCode_ = code;
    saidAt_ = now;
    log(line);
}

void DeviceLink::goOffline(std::chrono::milliseconds retry) {
    uint32_t code = 0;
    std::string call;
    {
        std::lock_guard lock(mutex_);
        code = lastFailure_;
        call = lastFailedCall_;
    }
    const std::string serial = device_.serial();
    const std::string who = host_ + (serial.empty() ? "" : ": " + serial);
    device_.disconnected();
    const std::string failure = codeText(code) + " from " + call;
    const std::string next =
        "; next try at " + clockIn(retry) + " (in " +
        std::to_string(std::chrono::ceil<std::chrono::seconds>(retry).count()) + " s)";
    if (code == code::AccessDenied && call == "ConnectA") {
        // The advice's last line is what to do; those before it, problems
        // of the key file.
        std::string advice = client::connectAdvice(host_);
        std::string problems;
        for (size_t end = advice.find('\n'); end != std::string::npos; end = advice.find('\n')) {
            problems += "; " + advice.substr(0, end);
            advice.erase(0, end + 1);
        }
        sayReach(kRefused, code,
                 who + " refused: " + failure + (advice.empty() ? "" : ": " + advice) + problems +
                     next);
        return;
    }
    sayReach(kUnreachable, code, who + " unreachable: " + failure + next);
}

void DeviceLink::publishAll() {
    device_.publishAll();
}

std::array<Range, kChannels> DeviceLink::ranges() const {
    return device_.ranges();
}

CommandSession DeviceLink::commandSession() {
    std::lock_guard lock(mutex_);
    // Between a failed session and the next (handle 0) it is unreachable too.
    if (!device_.online() || commandHandle_ == 0)
        return {0, lastFailure_ != 0 ? lastFailure_ : code::ConnectionAborted};
    return {commandHandle_, 0};
}

} // namespace olvane::mqtt
