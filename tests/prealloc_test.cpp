// The page's blocks allocated ahead of its writes, through the program: the
// same page and status whatever becomes of the allocation, no block left
// past the page's end, and none allocated where that costs more. The
// preloaded library shows each allocation, makes one fail at will, and tells
// any file system as ext4, where allocation is tried.

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace korvane {
namespace {

using test::readFile;
using test::RunOptions;
using test::TempDir;
using test::writeFile;

// A log whose page takes several steps of allocation: about 10 MB, in
// lines that the options translate differently.
const std::string& bigLog() {
    static const std::string log = [] {
        std::string text;
        char line[128];
        for (int i = 0; i < 160000; ++i) {
            std::snprintf(line, sizeof line,
                          "[%02d:%02d] <nick%d> \x02line\x02 %d \x03"
                          "4,2of\x0f a log caf\xc3\xa9 <www.example.com> \x1f\x16go\r\n",
                          i / 60 % 24, i % 60, i % 7, i);
            text += line;
        }
        return text;
    }();
    return log;
}

// One fallocate call as the library logged it.
struct Call {
    int mode;
    long long offset, length;
    int result;
};

std::vector<Call> calls(const std::string& logPath) {
    std::vector<Call> got;
    std::istringstream in(test::exists(logPath) ? readFile(logPath) : "");
    for (Call c{}; in >> c.mode >> c.offset >> c.length >> c.result;) {
        got.push_back(c);
    }
    return got;
}

// The program with the library preloaded and the variables `environment`
// set; its calls are logged into `callLog`.
RunOptions faked(const std::string& callLog, std::vector<std::string> environment) {
    RunOptions options;
    options.preload = {FAKE_FALLOCATE_LIB};
    environment.push_back("KORVANE_TEST_FALLOCATE_LOG=" + callLog);
    options.environment = environment;
    return options;
}

// What a page takes on the disk, against what its size needs: the blocks of
// its bytes, and one more (ext4 counts a block of its extent tree, too).
::testing::AssertionResult noBlockPastTheEnd(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
    }
    const long long block = st.st_blksize;
    const long long needs = (st.st_size + block - 1) / block * block + block;
    if (static_cast<long long>(st.st_blocks) * 512 > needs) {
        return ::testing::AssertionFailure()
               << path << " takes " << st.st_blocks * 512 << " bytes for " << st.st_size;
    }
    return ::testing::AssertionSuccess();
}

TEST(AheadAllocation, PagesAreTheSameWithAndWithoutItAndKeepNoBlockPastTheirEnd) {
    TempDir dir;
    writeFile(dir / "big.log", bigLog());
    // Small enough to be written by the writer thread, not by the run's own
    // beside translating threads.
    writeFile(dir / "small.log", bigLog().substr(0, 400 * 1024));
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        bool namedTemporary;       // the road of file systems without O_TMPFILE
        std::size_t stepsAtLeast;  // of allocation
    } cases[] = {
        {"classic", {"big.log"}, false, 2},
        {"mirc and utf-8", {"--codes=mirc", "--charset=utf-8", "big.log"}, false, 2},
        {"reader", {"--page=reader", "big.log"}, false, 3},
        {"a named temporary file", {"big.log"}, true, 2},
        {"the writer thread", {"small.log"}, false, 1},
    };
    const std::string callLog = dir / "calls";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("chat.html");
        std::remove(callLog.c_str());
        RunOptions allocating = faked(callLog, {"KORVANE_TEST_FSTYPE=ext4"});
        if (c.namedTemporary) {
            allocating.preload.push_back(REFUSE_TMPFILE_LIB);
        }
        const test::RunResult with = test::runKorvane(args, dir.path(), allocating);
        ASSERT_EQ(with.status, 0) << with.err;
        const std::string page = readFile(dir / "chat.html");
        EXPECT_TRUE(noBlockPastTheEnd(dir / "chat.html"));
        const std::vector<Call> made = calls(callLog);
        ASSERT_GE(made.size(), c.stepsAtLeast) << "the page was not allocated ahead";
        for (const Call& call : made) {
            EXPECT_EQ(call.result, 0) << std::strerror(call.result);
        }

        std::remove((dir / "chat.html").c_str());
        RunOptions refused = allocating;
        refused.environment.push_back("KORVANE_TEST_FALLOCATE_ERRNO=" + std::to_string(EOPNOTSUPP));
        const test::RunResult without = test::runKorvane(args, dir.path(), refused);
        EXPECT_EQ(without.status, 0) << without.err;
        EXPECT_EQ(without.out, with.out);
        EXPECT_TRUE(readFile(dir / "chat.html") == page) << "the pages differ";
    }
}

// Every refusal of an allocation, at the first call or a later one, turns
// the allocating off for the run and changes nothing else.
TEST(AheadAllocation, ARefusedAllocationGivesTheSamePageAndStatus) {
    TempDir dir;
    writeFile(dir / "chat.log", bigLog());
    const std::string callLog = dir / "calls";
    const test::RunResult plain =
        test::runKorvane({"chat.log", "chat.html"}, dir.path(), faked(callLog, {}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string page = readFile(dir / "chat.html");
    const struct Case {
        const char* name;
        int err;
        int from;
    } cases[] = {
        {"not supported", EOPNOTSUPP, 0}, {"no such call", ENOSYS, 0},
        {"invalid", EINVAL, 0},           {"no space from the start", ENOSPC, 0},
        {"no space later", ENOSPC, 1},    {"an input/output error", EIO, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(callLog.c_str());
        RunOptions options = faked(callLog, {"KORVANE_TEST_FSTYPE=ext4"});
        options.environment.push_back("KORVANE_TEST_FALLOCATE_ERRNO=" + std::to_string(c.err));
        options.environment.push_back("KORVANE_TEST_FALLOCATE_FROM=" + std::to_string(c.from));
        const test::RunResult r = test::runKorvane({"chat.log", "chat.html"}, dir.path(), options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(readFile(dir / "chat.html") == page) << "the pages differ";
        EXPECT_TRUE(noBlockPastTheEnd(dir / "chat.html"));
        // Nothing more is asked once a call is refused.
        const std::vector<Call> made = calls(callLog);
        ASSERT_EQ(made.size(), static_cast<std::size_t>(c.from) + 1);
        EXPECT_EQ(made.back().result, c.err);
    }
}

// tmpfs, where a page allocated ahead costs more, standard output, a
// device, and a page written in place, which would keep its blocks if
// stopped, never are; an ext4 folder is.
TEST(AheadAllocation, OnlyWhereItGains) {
    TempDir dir;
    writeFile(dir / "chat.log", bigLog());
    const std::string callLog = dir / "calls";

    TempDir shm;
    struct statfs fs {};
    ASSERT_EQ(::statfs("/dev/shm", &fs), 0);
    ASSERT_EQ(fs.f_type, TMPFS_MAGIC) << "/dev/shm is no tmpfs here";
    const std::string onTmpfs = "/dev/shm/" + shm.path().substr(shm.path().rfind('/') + 1);
    ASSERT_EQ(::mkdir(onTmpfs.c_str(), 0700), 0) << std::strerror(errno);
    writeFile(onTmpfs + "/chat.log", bigLog());
    const test::RunResult r =
        test::runKorvane({"chat.log", "chat.html"}, onTmpfs, faked(callLog, {}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(calls(callLog).size(), 0u) << "allocated ahead on tmpfs";
    std::remove((onTmpfs + "/chat.log").c_str());
    std::remove((onTmpfs + "/chat.html").c_str());
    ::rmdir(onTmpfs.c_str());

    // Standard output, even a file, and a device are written as they stand.
    for (const char* page : {"-", "/dev/null"}) {
        SCOPED_TRACE(page);
        RunOptions options = faked(callLog, {"KORVANE_TEST_FSTYPE=ext4"});
        options.output = dir / "out";
        const test::RunResult out = test::runKorvane({"chat.log", page}, dir.path(), options);
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(calls(callLog).size(), 0u) << "allocated ahead";
    }

    // A folder that refuses new files gets its page written in place.
    if (::geteuid() != 0) {
        writeFile(dir / "chat.html", "old");
        ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
        const test::RunResult inPlace = test::runKorvane(
            {"chat.log", "chat.html"}, dir.path(), faked(callLog, {"KORVANE_TEST_FSTYPE=ext4"}));
        ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
        EXPECT_EQ(inPlace.status, 0) << inPlace.err;
        EXPECT_EQ(calls(callLog).size(), 0u) << "a page written in place was allocated ahead";
    }

    ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
    if (fs.f_type == EXT4_SUPER_MAGIC) {
        const test::RunResult ext4 =
            test::runKorvane({"chat.log", "chat.html"}, dir.path(), faked(callLog, {}));
        EXPECT_EQ(ext4.status, 0) << ext4.err;
        EXPECT_GE(calls(callLog).size(), 2u) << "not allocated ahead on ext4";
    }
}

// A disk that is truly full fails the run as it did before: the writes
// meet the same full disk once the allocating has stopped.
TEST(AheadAllocation, AFullDiskStillFailsTheRunAndKeepsTheOldPage) {
    TempDir dir;
    test::Tmpfs disk(dir / "disk", "size=1m");
    if (!disk.mounted()) {
        // Mounting needs root; the ENOSPC of an allocation is faked above.
        return;
    }
    writeFile(dir / "chat.log", bigLog());
    writeFile(dir / "disk/chat.html", "the old page");
    const std::string callLog = dir / "calls";
    const test::RunResult r = test::runKorvane({"chat.log", "disk/chat.html"}, dir.path(),
                                               faked(callLog, {"KORVANE_TEST_FSTYPE=ext4"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can't write disk/chat.html .\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "korvane: disk/chat.html: No space left on device\n");
    EXPECT_EQ(readFile(dir / "disk/chat.html"), "the old page");
    const std::vector<Call> made = calls(callLog);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].result, ENOSPC);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs((dir / "disk").c_str(), &vfs), 0);
    EXPECT_GE(vfs.f_bfree, vfs.f_blocks - 1) << "space still in use";
}

}  // namespace
}  // namespace korvane
