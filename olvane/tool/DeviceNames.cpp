#include "DeviceNames.h"

#include "Olvane.h"
#include "protocol/ErrorNames.h"
#include "protocol/Names.h"

#include <CLI/CLI.hpp>

namespace {

std::function<NameList()> &source() {
    static std::function<NameList()> s;
    return s;
}

const NameList &names() {
    static const NameList list =
        source() ? source()() : NameList{{}, "no device to ask for its names", 0};
    return list;
}

// A text that may be a number as the tool reads one: digits, a sign, 0x.
bool looksNumeric(const std::string &text) {
    return !text.empty() &&
           (text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9'));
}

} // namespace

NameList readNames(uint32_t handle) {
    char buffer[OLVANE_NAMES_SIZE];
    NameList list;
    if (const uint32_t result = DEVICE_GetNamesA(handle, buffer, sizeof buffer); result != 0) {
        list.code = result;
        list.error = describeError(result) +
                     " from DEVICE_GetNamesA: " + explainError(result, "DEVICE_GetNamesA");
        return list;
    }
    const char *at = buffer;
    for (int i = 0; i < olvane::protocol::kNameCount; ++i) {
        list.names.emplace_back(at);
        at += list.names.back().size() + 1;
    }
    return list;
}

void setNameSource(std::function<NameList()> s) {
    source() = std::move(s);
}

std::optional<unsigned> indexOfName(const std::string &text, const char *option, unsigned first,
                                    unsigned count) {
    // A number, or a word that no device could name (a typo of one): the
    // number's own message says what is wrong.
    if (looksNumeric(text) || !olvane::protocol::nameProblem(text).empty())
        return std::nullopt;
    const NameList &list = names();
    if (!list.error.empty())
        throw CLI::ValidationError(option, "'" + text +
                                               "' is no number, and the device's names "
                                               "could not be read: " +
                                               list.error);
    for (unsigned i = first; i < first + count && i < list.names.size(); ++i)
        if (list.names[i] == text)
            return i - first;
    std::string known;
    for (unsigned i = first; i < first + count && i < list.names.size(); ++i)
        if (!list.names[i].empty())
            known += (known.empty() ? "" : ", ") + list.names[i];
    throw CLI::ValidationError(option, "'" + text +
                                           "' is neither a number nor a name the device "
                                           "gives" +
                                           (known.empty() ? std::string(" (it names none)")
                                                          : " (it names " + known + ")"));
}
