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

std::multiset<std::string> linesOf(const std::string &text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

} // namespace olvane::test
