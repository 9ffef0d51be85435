/*
 * Runs one-line text commands against emulated devices and returns the reply as text: JSON for a
 * state query, "ok" for a change, or a text beginning with "error". execute() splits the line into
 * words, checks their count against a table, resolves the target with select(), parses the
 * arguments into a single closure, then runs that closure on each selected hub.
 */
#include "ControlCommands.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>

namespace olvane::emulator {

namespace {

constexpr long kMaxDelayMs = 600000;

std::vector<std::string> splitWords(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// The text must be consumed to its end: "12x" stops at the x and fails. from_chars takes no
// leading space, plus sign or 0x prefix. A number too large for T fails instead of wrapping, and
// -1 is refused when T is unsigned.
template <typename T> bool parseNumber(const std::string &text, T &value, int base = 10) {
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end && !text.empty();
}

// stod throws on text that is no number or is out of range, hence the catch. It stops early on
// "5V", which the length check turns away, and accepts inf and nan, which isfinite turns away.
bool parseDouble(const std::string &text, double &value) {
    try {
        size_t used = 0;
        value = std::stod(text, &used);
        return used == text.size() && std::isfinite(value);
    } catch (const std::exception &) {
        return false;
    }
}

bool parseSwitch(const std::string &text, bool &on) {
    if (text == "on" || text == "off") {
        on = text == "on";
        return true;
    }
    return false;
}

const char *const kUsage = "error commands: state [serial] | inputs T HEX | range T CH LOW HIGH | "
                           "fail T OP CODE [COUNT] | delay T OP|* MS | stall T on|off | drop T | "
                           "discovery T on|off | garbage T on|off (T: serial or *)";

} // namespace

// The pointers are borrowed from hubs_, which keeps ownership. No match yields an empty list,
// which execute() reports as an error.
std::vector<DeviceHub *> ControlCommands::select(std::string_view target) const {
    std::vector<DeviceHub *> out;
    for (const auto &hub : hubs_) {
        if (target == "*" || hub->device.serial() == target) {
            out.push_back(hub.get());
        }
    }
    return out;
}

std::string ControlCommands::execute(std::string_view line) {
    const auto words = splitWords(line);
    if (words.empty()) {
        return kUsage;
    }
    const std::string &command = words[0];
    // Read once, so that a listing of all devices describes them at the same moment.
    const auto now = Device::Clock::now();

    if (command == "state") {
        if (words.size() == 1) {
            nlohmann::json all = nlohmann::json::array();
            for (const auto &hub : hubs_) {
                all.push_back(hub->device.state(now));
            }
            return nlohmann::json{{"devices", all}}.dump();
        }
        if (words.size() != 2 || words[1] == "*") {
            return "error usage: state [serial]";
        }
        const auto hubs = select(words[1]);
        return hubs.empty() ? "error no device " + words[1] : hubs[0]->device.state(now).dump();
    }

    // Every other command names its devices next and changes each of them.
    struct Command {
        const char *name;
        size_t minArgs; // after the target
        size_t maxArgs;
        const char *usage;
    };
    static const Command kCommands[] = {
        {"inputs", 1, 1, "inputs <serial|*> <hex>"},
        {"range", 3, 3, "range <serial|*> <ch> <low> <high>"},
        {"fail", 2, 3, "fail <serial|*> <operation> <code> [count]"},
        {"delay", 2, 2, "delay <serial|*> <operation|*> <ms>"},
        {"stall", 1, 1, "stall <serial|*> on|off"},
        {"drop", 0, 0, "drop <serial|*>"},
        {"discovery", 1, 1, "discovery <serial|*> on|off"},
        {"garbage", 1, 1, "garbage <serial|*> on|off"},
    };
    const Command *found = nullptr;
    for (const auto &c : kCommands) {
        if (command == c.name) {
            found = &c;
        }
    }
    if (!found) {
        // The offset steps over the leading "error " of kUsage, so the prefix appears once in the
        // reply; it must follow any change to how that text begins.
        return "error unknown command '" + command + "'; " + (kUsage + 6);
    }
    // Command and target add two words: fail, with 2 to 3 arguments, needs a line of 4 to 5. This
    // check is what makes words[1] and the args indexes below valid.
    if (words.size() < 2 + found->minArgs || words.size() > 2 + found->maxArgs) {
        return std::string("error usage: ") + found->usage;
    }
    const auto hubs = select(words[1]);
    if (hubs.empty()) {
        return "error no device " + words[1];
    }
    const std::vector<std::string> args(words.begin() + 2, words.end());

    // Arguments are checked before any device changes, so an error changes nothing.
    std::function<void(DeviceHub &)> apply;
    if (command == "inputs") {
        std::string hex = args[0];
        // from_chars does not accept a prefix in base 16, so it is cut off first; "0x" alone
        // leaves an empty text, which parseNumber refuses.
        if (hex.starts_with("0x") || hex.starts_with("0X")) {
            hex = hex.substr(2);
        }
        uint32_t word = 0;
        if (!parseNumber(hex, word, 16)) {
            return "error inputs wants a hex word, not '" + args[0] + "'";
        }
        apply = [word](DeviceHub &h) { h.device.setStimulus(word); };
    } else if (command == "range") {
        int ch = 0;
        double low = 0;
        double high = 0;
        if (!parseNumber(args[0], ch) || ch < 0 || ch >= kDacChannels) {
            return "error channel must be 0..3";
        }
        if (!parseDouble(args[1], low) || !parseDouble(args[2], high) || !(low < high)) {
            return "error need finite volts with low < high";
        }
        apply = [ch, low, high](DeviceHub &h) { h.device.setRange(ch, low, high); };
    } else if (command == "fail") {
        uint8_t op = 0;
        uint32_t code = 0;
        // Stays -1 when no count is given. A given count must be at least 1, so the two cases
        // cannot be confused.
        int count = -1;
        if (!protocol::opFromName(args[0], op)) {
            return "error unknown operation '" + args[0] + "'";
        }
        if (!parseNumber(args[1], code)) {
            return "error code must be a number 0..4294967295";
        }
        if (args.size() == 3 && (!parseNumber(args[2], count) || count < 1)) {
            return "error count must be a positive number";
        }
        apply = [op, code, count](DeviceHub &h) { h.device.setFault(op, code, count); };
    } else if (command == "delay") {
        // Stays empty for "*", so setDelay is handed no particular operation.
        std::optional<uint8_t> op;
        long ms = 0;
        if (args[0] != "*") {
            uint8_t code = 0;
            if (!protocol::opFromName(args[0], code)) {
                return "error unknown operation '" + args[0] + "'";
            }
            op = code;
        }
        if (!parseNumber(args[1], ms) || ms < 0 || ms > kMaxDelayMs) {
            return "error ms must be 0.." + std::to_string(kMaxDelayMs);
        }
        apply = [op, ms](DeviceHub &h) { h.device.setDelay(op, std::chrono::milliseconds(ms)); };
    } else if (command == "drop") {
        apply = [](DeviceHub &h) { h.dropAll(); };
    } else {
        bool on = false;
        if (!parseSwitch(args[0], on)) {
            return "error expected on or off, not '" + args[0] + "'";
        }
        // The table has already limited the names, so what is neither stall nor discovery here is
        // garbage. A command added to the table needs its own branch above, or it ends up
        // switching that flag.
        bool Device::*flag = command == "stall"       ? &Device::stalled
                             : command == "discovery" ? &Device::discovery
                                                      : &Device::garbage;
        apply = [flag, on](DeviceHub &h) { h.device.*flag = on; };
    }
    for (DeviceHub *hub : hubs) {
        apply(*hub);
    }
    return "ok";
}

} // namespace olvane::emulator
