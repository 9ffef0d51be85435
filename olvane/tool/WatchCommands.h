// The device's change stream: watch prints every change as the device
// pushes it, dio wait waits for levels; both wait on DIO_WaitChange where
// the device has no stream.
#pragma once

class CommandLine;
namespace CLI {
class App;
}

// dio wait: the levels were not all reached before --timeout.
constexpr int kExitTimedOut = 1;

// Adds watch to the tool's commands.
void addWatchCommand(CommandLine &cli);
// Adds wait to dio.
void addWaitCommand(CommandLine &cli, CLI::App &dio);
