// A stand-in for a panel such as voltdeck, for tests: it connects through
// the library, sets DAC channel CH to VOLTS and prints "set STATUS", then
// holds its session open without a request. SIGUSR1 sets the volts again and
// prints that status; SIGTERM disconnects and exits 0. A test kills it with
// SIGKILL to play a panel that died.
//
// Usage: olvane_panel_client HOST CH VOLTS
#include "Olvane.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: olvane_panel_client HOST CH VOLTS\n");
        return 2;
    }
    // Blocked before the library starts a thread, so only sigwait takes them.
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGUSR1);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGINT);
    pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
    const int channel = std::atoi(argv[2]);
    const double volts = std::strtod(argv[3], nullptr);
    const uint32_t handle = ConnectA(argv[1], 0);
    if (handle == 0) {
        std::printf("connect failed\n");
        return 1;
    }
    for (;;) {
        std::printf("set %u\n", DAC_OutputV(handle, channel, volts));
        std::fflush(stdout);
        int signal = 0;
        if (sigwait(&wanted, &signal) != 0 || signal != SIGUSR1)
            break;
    }
    Disconnect(handle);
    return 0;
}
