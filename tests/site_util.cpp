/*
 * Runs a program as a child with its output sent to files, and turns what it leaves behind into
 * values a case can check. startSite forks and returns at once, finishSite waits for the child and
 * then reads the files, and site does one after the other. The halves meet through the pid and the
 * files .out and .err in the run's folder, so two runs at once need two folders. The other
 * functions look at the pages made: the paths a run printed, the .html files on disk, and the
 * report of a checker started as a child too.
 */
#include "site_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "test_util.h"

namespace korvane::test {

namespace fs = std::filesystem;

pid_t startSite(const std::string& dir, const std::vector<std::string>& args, uid_t uid,
                const std::string& program, rlim_t processes) {
    // LeakSanitizer looks for leaks at exit from a thread of its own, which a
    // run held to its processes may not be able to start. Made before the
    // fork, which the child then only reads.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        variables.emplace_back(*e);
        if (processes != RLIM_INFINITY && variables.back().rfind("ASAN_OPTIONS=", 0) == 0) {
            // The variable is there to extend because test_util.cpp sets it before main. The
            // option goes at the end, since a later option overrides an earlier one.
            variables.back() += ":detect_leaks=0";
        }
    }
    // These point into the strings of `variables`, so they are taken once that vector has stopped
    // growing.
    std::vector<const char*> environment;
    for (const std::string& v : variables) {
        environment.push_back(v.c_str());
    }
    environment.push_back(nullptr);
    std::vector<const char*> argv{program.c_str()};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before chdir, so that a relative `dir` still resolves, and before the change of
        // user, who then needs no right to create files here.
        const int out = ::open((dir + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open((dir + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The group goes first: once setuid has given up root, setgid would be refused. Status 99
        // marks a failed set-up, 98 a failed exec.
        if (::chdir(dir.c_str()) != 0 ||
            (uid != static_cast<uid_t>(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0))) {
            ::_exit(99);
        }
        // After the change of user, whose processes it counts: before it,
        // the change itself could fail.
        const struct rlimit limit = {processes, processes};
        if (processes != RLIM_INFINITY && ::setrlimit(RLIMIT_NPROC, &limit) != 0) {
            ::_exit(99);
        }
        ::execve(program.c_str(), const_cast<char* const*>(argv.data()),
                 const_cast<char* const*>(environment.data()));
        ::_exit(98);
    }
    return pid;
}

SiteRun finishSite(const std::string& dir, pid_t pid) {
    SiteRun run;
    // The files are complete only once the child has ended.
    run.wstatus = waitForChild(pid);
    run.out = readFile(dir + "/.out");
    run.err = readFile(dir + "/.err");
    return run;
}

SiteRun site(const std::string& dir, const std::vector<std::string>& args, uid_t uid,
             const std::string& program, rlim_t processes) {
    return finishSite(dir, startSite(dir, args, uid, program, processes));
}

std::set<std::string> built(const SiteRun& run, const char* verb) {
    std::set<std::string> pages;
    std::size_t pos = 0;
    // A last line without its LF is not counted. From "built a.html\nother\n" the default verb,
    // whose space belongs to the prefix, gives {"a.html"}.
    for (std::size_t end; (end = run.out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        const std::string line = run.out.substr(pos, end - pos);
        if (line.rfind(verb, 0) == 0) {
            pages.insert(line.substr(std::string(verb).size()));
        }
    }
    return pages;
}

void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    writeFile(path, text);
}

std::vector<std::string> htmlFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The length is tested first because size() - 5 would wrap round for a shorter name.
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".html") == 0) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

std::string findHtmlChecker() {
    const char* chosen = std::getenv("KORVANE_VNU_JAR");
    // A variable set to nothing counts as not set.
    const std::string jar = chosen != nullptr && *chosen != '\0' ? chosen : KORVANE_VNU_JAR_DEFAULT;
    if (fs::exists(jar)) {
        return jar;
    }
    if (underCi()) {
        ADD_FAILURE() << "no Nu Html Checker at " << jar << " under CI";
    }
    return "";
}

std::string checkHtml(const std::string& jar, const std::vector<std::string>& files,
                      const std::string& scratch) {
    std::vector<std::string> args{"java", "-jar", jar, "--errors-only"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string report = scratch + "/.vnu";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execvp("java", argv.data());
        ::_exit(127);
    }
    const int wstatus = waitForChild(pid, std::chrono::seconds(120));
    std::string said = readFile(report);
    // An empty report means that every file passed, so a silent failure needs words of its own.
    // Where java cannot be run, the child exits with 127 and Linux gives wait status 32512.
    if (said.empty() && !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) {
        said = "the checker ended with wait status " + std::to_string(wstatus);
    }
    return said;
}

}  // namespace korvane::test
