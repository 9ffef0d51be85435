// Chip lines kept in memory for the line logic's tests: every call is
// logged, and one named call can be made to fail.
#pragma once

#include "LineSet.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <vector>

struct Line {
    bool output = false;
    bool value = false; // driven when an output
    bool level = false; // seen when an input
};

// Calls are logged as "out 2 1", "in 0", "set 1 0", "get 3".
class MemoryLines : public olvane::device::LineSet {
public:
    explicit MemoryLines(size_t count) : lines(count) {
        for (size_t i = 0; i < count; ++i)
            edges_.push_back(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    }
    size_t size() const override { return lines.size(); }
    int requestInput(size_t line) override {
        return act(
            "in " + std::to_string(line), [&] { lines[line].output = false; });
    }
    int requestOutput(size_t line, bool value) override {
        return act(
            "out " + std::to_string(line) + (value ? " 1" : " 0"),
            [&] {
                lines[line] = {true, value, lines[line].level};
            });
    }
    int set(size_t line, bool value) override {
        return act(
            "set " + std::to_string(line) + (value ? " 1" : " 0"),
            [&] { lines[line].value = value; });
    }
    int get(size_t line, bool &value) override {
        return act(
            "get " + std::to_string(line), [&] { value = lines[line].level; });
    }
    // An input line's edges go to an eventfd of its own, as a chip line's go
    // to its event request.
    int eventDescriptor(size_t line) const override {
        return lines[line].output ? -1 : edges_.at(line);
    }
    int drainEvents(size_t line) override {
        uint64_t count = 0;
        return act("drain " + std::to_string(line),
                   [&] { (void)!::read(edges_.at(line), &count, sizeof count); });
    }
    // What the chip does when the level on a line changes.
    void edge(size_t line, bool level) {
        lines[line].level = level;
        const uint64_t one = 1;
        if (!lines[line].output)
            (void)!::write(edges_.at(line), &one, sizeof one);
    }
    ~MemoryLines() override {
        for (const int fd : edges_)
            ::close(fd);
    }

    std::vector<Line> lines;
    std::vector<std::string> calls;
    std::string failing; // the call that fails
    int error = 0;

private:
    std::vector<int> edges_;

    template <typename F> int act(const std::string &call, F change) {
        calls.push_back(call);
        if (call == failing)
            return error;
        change();
        return 0;
    }
};

// What the chip drives: "o1" output high, "o0" output low, "i" input.
inline std::string chipState(const MemoryLines &set) {
    std::string text;
    for (const Line &line : set.lines) {
        text +=
            (text.empty() ? "" : " ") + std::string(line.output ? (line.value ? "o1" : "o0") : "i");
    }
    return text;
}
