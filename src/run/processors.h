// How many processors the program may use, for every count of threads and
// workers that follows from it.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstddef>

namespace korvane {

// The processors this process may run on: its affinity mask, which a
// `taskset` or a container narrows, rather than the machine's count. Where the
// mask cannot be read (a kernel with more processors than a cpu_set_t holds),
// those online; at least 1.
inline std::size_t usableProcessors() {
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&cpus));
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace korvane
