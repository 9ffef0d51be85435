// The commands on whole line words, and the round-trip timer.
#pragma once

#include <cstdint>
#include <string>

class CommandLine;
namespace CLI {
class App;
}

enum class WordRead { Direction, Levels };

int readWord(uint32_t handle, WordRead which, bool json);
int writeLatch(uint32_t handle, uint32_t data, bool json);
int configureLines(uint32_t handle, uint32_t data, uint32_t direction, bool json);
// Round trips are timed DIO_ReadAll calls, the cheapest call that reaches the device.
int ping(uint32_t handle, const std::string &host, unsigned count, unsigned intervalMs, bool json);

// Adds dir, read, write and config to dio.
void addWordCommands(CommandLine &cli, CLI::App &dio);
// Adds ping.
void addPingCommand(CommandLine &cli);
