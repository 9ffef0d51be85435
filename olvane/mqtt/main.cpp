// olvane-mqtt: serves Olvane devices on an MQTT broker until SIGINT or SIGTERM.
#include "Bridge.h"
#include "Config.h"
#include "Log.h"
#include "SecretFile.h"

#include <csignal>
#include <exception>
#include <malloc.h>
#include <pthread.h>

int main(int argc, char **argv) {
    int exitCode = 0;
    auto config = olvane::mqtt::parseConfig(argc, argv, exitCode);
    if (!config)
        return exitCode;
    // A thread a device: glibc would give them up to 8 heaps a core, each
    // keeping its own free memory; two hold the bridge's small messages as well.
    mallopt(M_ARENA_MAX, 2);
    // Every thread started from here on inherits the mask, so only sigwait
    // below sees the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        if (!config->devices.keys.empty())
            olvane::mqtt::useKeyFile(config->devices.keys);
        olvane::mqtt::Bridge bridge(std::move(*config));
        bridge.start();
        olvane::mqtt::log("ready");
        int signal = 0;
        sigwait(&stopSignals, &signal);
        bridge.stop();
    } catch (const std::exception &e) {
        olvane::mqtt::log(e.what());
        return 1;
    }
    return 0;
}
