#include "failsafe/FailsafeStates.h"

namespace olvane::device {

namespace {

void setBit(uint32_t &word, size_t bit, bool value) {
    word = value ? word | 1u << bit : word & ~(1u << bit);
}

} // namespace

SavedState startState(const FailsafeOptions &options, const std::optional<SavedState> &last) {
    const SavedState fallback;
    const SavedState &kept = last ? *last : fallback;
    SavedState state;
    for (size_t line = 0; line < kLines; ++line) {
        switch (options.start[line]) {
        case LineStart::Input:
            break;
        case LineStart::Low:
        case LineStart::High:
            setBit(state.direction, line, false);
            setBit(state.latch, line, options.start[line] == LineStart::High);
            break;
        case LineStart::Last:
            setBit(state.direction, line, (kept.direction & 1u << line) != 0);
            setBit(state.latch, line, (kept.latch & 1u << line) != 0);
            break;
        }
    }
    for (size_t channel = 0; channel < state.volts.size(); ++channel) {
        const DacStart &start = options.dacStart[channel];
        state.volts[channel] = start.last ? kept.volts[channel] : start.volts;
    }
    state.enabled = options.dacEnableStart == EnableStart::Last
                        ? kept.enabled
                        : options.dacEnableStart == EnableStart::Yes;
    return state;
}

uint32_t safeLines(const FailsafeOptions &options) {
    uint32_t lines = 0;
    for (size_t line = 0; line < kLines; ++line)
        if (options.safe[line] != LineSafe::Hold)
            lines |= 1u << line;
    return lines;
}

SavedState safeState(const FailsafeOptions &options, const SavedState &now) {
    SavedState state = now;
    for (size_t line = 0; line < kLines; ++line)
        if (options.safe[line] != LineSafe::Hold)
            setBit(state.latch, line, options.safe[line] == LineSafe::High);
    for (size_t channel = 0; channel < state.volts.size(); ++channel)
        if (options.dacSafe[channel])
            state.volts[channel] = *options.dacSafe[channel];
    if (options.dacEnableSafe == EnableSafe::No)
        state.enabled = false;
    return state;
}

} // namespace olvane::device
