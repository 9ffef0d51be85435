#include "LibraryCalls.h"

#include <sstream>

namespace olvane::test {

uint32_t readAll(uint32_t handle, uint32_t &levels) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_ReadAll(handle, &length, &levels);
}

uint32_t readDirection(uint32_t handle, uint32_t &direction) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_ReadDirection(handle, &length, &direction);
}

uint32_t writeAll(uint32_t handle, uint32_t data) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_WriteAll(handle, &length, &data);
}

uint32_t writeMasked(uint32_t handle, uint32_t mask, uint32_t data) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_WriteMasked(handle, &length, &mask, &data);
}

uint32_t writeOutputs(uint32_t handle, uint32_t mask, uint32_t data) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_WriteOutputs(handle, &length, &mask, &data);
}

uint32_t configure(uint32_t handle, uint32_t data, uint32_t direction) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_Configure(handle, &length, &data, &direction);
}

uint32_t configureMasked(uint32_t handle, uint32_t mask, uint32_t data, uint32_t direction) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_ConfigureMasked(handle, &length, &mask, &data, &direction);
}

uint32_t pulse(uint32_t handle, uint32_t mask, uint32_t levels, uint32_t ms) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_Pulse(handle, &length, &mask, &levels, ms);
}

uint32_t waitChange(uint32_t handle, uint32_t &levels, uint32_t timeoutMs) {
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    return DIO_WaitChange(handle, &length, &levels, timeoutMs);
}

std::multiset<std::string> linesOf(const std::string &text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

} // namespace olvane::test
