/*
 * Exercises whole-file reading and descriptor ownership against real files, a named pipe and a
 * directory. The fixture gives each test a scratch directory and removes it afterwards. The
 * expected error texts include the system's own wording.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fs/fd.hpp"
#include "platform/fs/read_file.hpp"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = stdfs::temp_directory_path() / ("sd_fs_test_" + std::to_string(::getpid()));
        stdfs::create_directories(dir_);
    }
    void TearDown() override { stdfs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    stdfs::path dir_;
};

TEST_F(FsTest, ReadsWholeFilesOfAnySize) {
    std::string big;
    // Each number is followed by a NUL byte, so a reader that stopped at NUL would fail; at 100000
    // bytes or more, the content needs at least seven 16384-byte chunks.
    for (int i = 0; big.size() < 100000; ++i) big += std::to_string(i) + '\0';
    for (const std::string& bytes : {std::string(), std::string("one line\n"), big}) {
        auto read = ReadFile(Write("f", bytes));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, bytes);
    }
}

TEST_F(FsTest, ReadsWhatAPipeDelivers) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe blocks until the other end is opened too, so the writer needs its own thread.
    std::thread writer([&] { std::ofstream(fifo) << "through a pipe"; });
    auto read = ReadFile(fifo);
    // The join comes before the assertion, since a failed ASSERT returns at once and destroying a
    // joinable thread terminates the program.
    writer.join();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, "through a pipe");
}

TEST_F(FsTest, ErrorsNameTheStepAndThePath) {
    const std::string missing = (dir_ / "missing").string();
    auto none = ReadFile(missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "open " + missing + ": No such file or directory");
    // A directory can be opened read-only, so the failure only appears at the read step.
    auto directory = ReadFile(dir_.string());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message, "read " + dir_.string() + ": Is a directory");
}

TEST_F(FsTest, FdClosesOnceWhereverItIsMovedTo) {
    const std::string path = Write("f", "x");
    Fd a(::open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(a);
    const int raw = a.get();
    Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    c.reset();
    EXPECT_FALSE(c);
    // The descriptor is closed: the number is free again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace platform::fs
