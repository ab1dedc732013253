#include "test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::test {

const std::string kBanner = "Korvane 0.1\nCopyright (c) 2026 the korvane developers\n\n";
const std::string kUsage =
    "\nusage:\n\tKORVANE <infile> [<outfile>]\n\n"
    "\tinfile\tfile name of source file (.LOG); do not use wildcards\n"
    "\toutfile\tfile name of destination file (.HTML)\n\n";

long MemorySource::readSome(char* data, std::size_t size) {
    if (pos_ >= failAt_) {
        errno = failErrno_;
        return -1;
    }
    std::size_t n = std::min({size, chunk_, data_.size() - pos_});
    if (failAt_ != std::string::npos) {
        n = std::min(n, failAt_ - pos_);
    }
    std::memcpy(data, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
}

int MemorySource::close() {
    closed_ = true;
    if (closeErrno_ != 0) {
        errno = closeErrno_;
        return -1;
    }
    return 0;
}

long MemorySink::writeSome(const char* data, std::size_t size) {
    if (calls_++ >= failCall_) {
        if (failErrno_ == 0) {
            return 0;
        }
        errno = failErrno_;
        return -1;
    }
    const std::size_t n = std::min(size, chunk_);
    text_.append(data, n);
    return static_cast<long>(n);
}

int MemorySink::close() {
    closed_ = true;
    if (closeErrno_ != 0) {
        errno = closeErrno_;
        return -1;
    }
    return 0;
}

std::string dos(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::string page(const std::string& body) {
    return dos(
        "<html>\n<head>\n\t<title>Untitled</title>\n"
        "\t<meta name=GENERATOR content=Zuda Korvane 1.0>\n</head>\n\n<body>\n\n<p>\n" +
        body + "</p>\n\n</body>\n\n</html>\n\n");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

RunResult runKorvane(const std::vector<std::string>& args, const std::string& cwd,
                     const RunOptions& options) {
    TempDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    const std::string rssPath = capture / "maxrss";
    std::vector<std::string> words;
    if (options.measureMemory) {
        words = {RSS_PROBE_BIN, rssPath};
    }
    words.push_back(KORVANE_BIN);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (options.fileSizeLimit != RLIM_INFINITY) {
            const struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(127);
            }
        }
        const int out = options.output.empty()
                            ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                            : ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(options.input.c_str(), options.inputFlags);
        if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::dup2(in, 0) < 0 || ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (options.output.empty()) {
        r.out = readFile(outPath);
    }
    r.err = readFile(errPath);
    if (options.measureMemory) {
        r.maxRssKiB = std::stol(readFile(rssPath));
    }
    return r;
}

}  // namespace korvane::test
