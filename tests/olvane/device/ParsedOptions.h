// olvane-device's options parsed in the test's own process, as main() would.
#pragma once

#include "Options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace olvane::test {

// The options, or nothing with the exit code and the first line of the error.
inline std::optional<device::Options> parse(std::vector<std::string> args, int &exitCode,
                                            std::string *error = nullptr) {
    args.insert(args.begin(), "olvane-device");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto options = device::parseOptions(static_cast<int>(argv.size()), argv.data(), exitCode);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    if (error)
        *error = errors.substr(0, errors.find('\n'));
    return options;
}

} // namespace olvane::test
