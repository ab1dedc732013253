// rss_probe <report> <program> <args>...: runs the program and writes its
// peak resident memory in KiB to the file <report>; exits as the program did.
// Small on purpose: a child starts with the memory of the process that forked
// it, and that counts towards the child's peak.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 127;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return 127;
    }
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    while (::wait4(pid, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            return 127;
        }
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 ||
        std::fclose(report) != 0) {
        return 127;
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 127;
}
