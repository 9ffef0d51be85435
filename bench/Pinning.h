// The one core a benchmark runs on, with the children it starts: `--core N`
// on its command line, else OLVANE_BENCH_CORE, else the first core it may
// run on now, so that `taskset -c 5 bench` keeps it on core 5.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace olvane::bench {

// Runs `pid` (0: this process) on `core` alone; false when the kernel refuses.
inline bool pinTo(pid_t pid, int core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    return sched_setaffinity(pid, sizeof one, &one) == 0;
}

// The core the command line or the environment chooses, with `--core N`
// taken out of argv; the first allowed core when neither does; -1 with a
// message on stderr for a bad choice.
inline int chosenCore(int &argc, char **argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--core") != 0)
            continue;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "--core needs a core number\n");
            return -1;
        }
        text = argv[i + 1];
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
        break;
    }
    if (text.empty())
        if (const char *fromEnvironment = std::getenv("OLVANE_BENCH_CORE"))
            text = fromEnvironment;
    if (text.empty()) {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return 0;
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &allowed))
                return core;
        return 0;
    }
    char *end = nullptr;
    const long core = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || core < 0 || core >= CPU_SETSIZE) {
        std::fprintf(stderr, "'%s' is not a core number\n", text.c_str());
        return -1;
    }
    return static_cast<int>(core);
}

// Pins this process (and so every child it starts later) to the chosen core;
// the core, or -1 after a message on stderr.
inline int pinToChosenCore(int &argc, char **argv) {
    const int core = chosenCore(argc, argv);
    if (core < 0)
        return -1;
    if (!pinTo(0, core)) {
        std::perror("sched_setaffinity");
        return -1;
    }
    return core;
}

} // namespace olvane::bench
