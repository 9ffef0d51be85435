// The names a device gives its lines and channels, as the tool takes them
// in place of numbers: one resolver for every command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What DEVICE_GetNamesA gives: lines 0-15, then channels 0-3; or a text
// saying why they could not be read.
struct NameList {
    std::vector<std::string> names;
    std::string error;
    uint32_t code = 0; // of DEVICE_GetNamesA
};

// Reads a device's names: DEVICE_GetNamesA on `handle`.
NameList readNames(uint32_t handle);

// Where the names come from when a command line names a line or channel by
// its name: asked once, on the first name that is no number.
void setNameSource(std::function<NameList()> source);

// The index (0-15 for lines, 16-19 for channels) of a name typed where a
// number of `count` from `first` was asked for, or nothing when `text` reads as
// a number. Throws CLI::ValidationError naming `option` for a name the
// device does not give (or whose names cannot be read).
std::optional<unsigned> indexOfName(const std::string &text, const char *option, unsigned first,
                                    unsigned count);
