#include "worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "io/blockio.h"
#include "pages.h"
#include "run/convert.h"
#include "sitedir.h"

namespace korvane::site {

namespace {

// Enough of the reasons to tell what went wrong. An answer stays within what
// a pipe takes at once, so that a worker never waits on the run while the run
// waits on it.
constexpr std::size_t kReasonsKeep = 4000;

void putNumber(std::string& out, std::uint64_t n, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((n >> (8 * i)) & 0xff);
    }
}

std::uint64_t getNumber(std::string_view in, int bytes) {
    std::uint64_t n = 0;
    for (int i = 0; i < bytes; ++i) {
        n |= std::uint64_t{static_cast<unsigned char>(in[static_cast<std::size_t>(i)])} << (8 * i);
    }
    return n;
}

void putText(std::string& out, std::string_view text) {
    putNumber(out, text.size(), 4);
    out.append(text);
}

// Reads the fields of a message one after another; any field that runs past
// its end makes the whole message bad.
class Fields {
  public:
    explicit Fields(std::string_view message) : rest_(message) {}

    std::uint64_t number(int bytes) {
        if (rest_.size() < static_cast<std::size_t>(bytes)) {
            ok_ = false;
            return 0;
        }
        const std::uint64_t n = getNumber(rest_, bytes);
        rest_.remove_prefix(static_cast<std::size_t>(bytes));
        return n;
    }

    std::string text() {
        const std::uint64_t size = number(4);
        if (!ok_ || size > rest_.size()) {
            ok_ = false;
            return {};
        }
        std::string t(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return t;
    }

    bool done() const { return ok_ && rest_.empty(); }

  private:
    std::string_view rest_;
    bool ok_ = true;
};

std::string framed(const std::string& body) {
    std::string message;
    putNumber(message, body.size(), 4);
    return message + body;
}

}  // namespace

std::string encodeJob(const PageJob& job) {
    std::string body;
    for (const std::string* field :
         {&job.in, &job.out, &job.site, &job.page, &job.title, &job.prev, &job.next, &job.index,
          &job.prevLabel, &job.nextLabel, &job.indexLabel, &job.options}) {
        putText(body, *field);
    }
    putNumber(body, job.from, 8);
    putNumber(body, job.size, 8);
    return framed(body);
}

bool decodeJob(const std::string& message, PageJob& job) {
    Fields fields(message);
    for (std::string* field :
         {&job.in, &job.out, &job.site, &job.page, &job.title, &job.prev, &job.next, &job.index,
          &job.prevLabel, &job.nextLabel, &job.indexLabel, &job.options}) {
        *field = fields.text();
    }
    job.from = fields.number(8);
    job.size = fields.number(8);
    return fields.done();
}

std::string encodeResult(const PageResult& result) {
    std::string body;
    putNumber(body, static_cast<std::uint32_t>(result.status), 4);
    putNumber(body, static_cast<std::uint64_t>(result.lines), 8);
    putText(body, result.reasons);
    return framed(body);
}

bool decodeResult(const std::string& message, PageResult& result) {
    Fields fields(message);
    result.status = static_cast<int>(static_cast<std::int32_t>(fields.number(4)));
    result.lines = static_cast<std::int64_t>(fields.number(8));
    result.reasons = fields.text();
    return fields.done();
}

bool takeMessage(std::string& buffer, std::string& message) {
    if (buffer.size() < 4) {
        return false;
    }
    const std::uint64_t size = getNumber(buffer, 4);
    if (buffer.size() - 4 < size) {
        return false;
    }
    message.assign(buffer, 4, size);
    buffer.erase(0, 4 + size);
    return true;
}

PageResult PageConverter::convert(const PageJob& job) {
    PageResult result;
    // The run read them before it converted any log.
    const PageArgs args = splitArgs(job.options);
    PageOptions page;
    std::string reason;
    if (!readPageOptions(args, page, reason)) {
        return result;
    }
    // The run hands the count back itself: no marks are made.
    page.quiet = true;
    // The site's names and labels are UTF-8, as on its indexes.
    page.textIsUtf8 = true;
    page.title = job.title;
    page.prev = job.prev;
    page.next = job.next;
    page.index = job.index;
    page.prevLabel = job.prevLabel;
    page.nextLabel = job.nextLabel;
    page.indexLabel = job.indexLabel;
    Streams streams;
    // Every processor has a conversion of its own already: no writer
    // thread, and no translating threads.
    streams.writerThread = false;
    streams.translators = 0;
    if (job.size != 0) {
        streams.partFrom = job.from;
        streams.partSize = job.size;
    }
    // The page's folder from SITEDIR's descriptor, as the run made it: a
    // link that took the place of one since is not followed.
    SiteFault fault;
    if (site_.fd() < 0 || job.site != siteName_) {
        siteName_ = job.site;
        fault.err = site_.open(siteName_);
    }
    const std::size_t slash = job.page.rfind('/');
    const bool nested = slash != std::string::npos;
    const int folder =
        fault.err != 0 ? -1
                       : site_.openFolder(nested ? job.page.substr(0, slash) : "", false, fault);
    if (folder < 0) {
        result.reasons = "korvane: " + site_.shown(fault.at) + ": " + siteReason(fault.err);
        return result;
    }
    const std::string name = nested ? job.page.substr(slash + 1) : job.page;
    streams.pageFolder = folder;
    streams.pageName = name.c_str();
    const RunResult run =
        convertLog(job.in.c_str(), job.out.c_str(), Console{nullptr, nullptr}, {}, page, streams);
    ::close(folder);
    result.status = run.outcome == Outcome::Converted ? 0 : 1;
    result.lines = run.lines;
    for (const Failure& failure : run.failures) {
        if (!failure.reason.empty()) {
            result.reasons += reportLine({failure.file}, failure.reason);
        }
    }
    result.reasons.resize(std::min(result.reasons.size(), kReasonsKeep));
    return result;
}

int runWorker(int jobs, int results) {
    // A conversion is given no console: its failures come back in its
    // result. Standard output is nobody's to read all the same; what goes
    // wrong with the worker itself goes to standard error, where the run
    // tells its own.
    const int console = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (console < 0 || ::dup2(console, STDOUT_FILENO) < 0) {
        return 1;
    }
    if (console > STDERR_FILENO) {
        ::close(console);
    }
    std::string buffer;
    std::string message;
    std::vector<char> block(65536);
    PageConverter converter;
    for (;;) {
        while (!takeMessage(buffer, message)) {
            const ssize_t n = ::read(jobs, block.data(), block.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // The run has no more logs for us, or has gone.
                return buffer.empty() ? 0 : 1;
            }
            buffer.append(block.data(), static_cast<std::size_t>(n));
        }
        PageJob job;
        if (!decodeJob(message, job)) {
            return 1;
        }
        const std::string reply = encodeResult(converter.convert(job));
        if (writeAll([results](const char* d, std::size_t n) { return writeFd(results, d, n); },
                     reply.data(), reply.size()) != 0) {
            return 1;
        }
    }
}

}  // namespace korvane::site
