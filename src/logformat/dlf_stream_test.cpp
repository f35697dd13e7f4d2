#include "logformat/dlf_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/logger.h"
#include "logformat/test_files.h"

namespace kmard {
namespace {

TEST(DlfStream, HoldsWholeDatasetsUntilFlushedAndCountsThemInItsPosition) {
  test::TempDir dir;
  const std::string path = dir / "a.dlf";
  test::WriteText(path, "head");
  DlfStream stream;
  ASSERT_TRUE(stream.Open(path.c_str(), 16));
  EXPECT_EQ(4, stream.Position());
  EXPECT_TRUE(stream.Append("0123456789", 10));
  EXPECT_EQ(14, stream.Position());
  EXPECT_EQ("head", test::ReadText(path));
  EXPECT_TRUE(stream.Append("abcdefgh", 8));  // does not fit: the first goes out
  EXPECT_EQ("head0123456789", test::ReadText(path));
  EXPECT_TRUE(stream.Append(std::string(20, 'z').data(), 20));  // larger than the stream: straight out
  EXPECT_EQ("head0123456789abcdefgh" + std::string(20, 'z'), test::ReadText(path));
  EXPECT_EQ(42, stream.Position());
  EXPECT_TRUE(stream.Append("!", 1));
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(43u, test::ReadText(path).size());
  EXPECT_EQ(-1, stream.Position());
  EXPECT_FALSE(stream.Append("x", 1));
  EXPECT_FALSE(stream.Open((dir / "missing/a.dlf").c_str()));
}

// A write that the kernel takes only in part is cut back, so the file never
// holds part of a dataset; the datasets held with it are lost and counted.
TEST(DlfStream, FailedWriteLeavesOnlyWholeDatasets) {
  test::TempDir dir;
  const std::string path = dir / "a.dlf";
  DlfStream stream;
  ASSERT_TRUE(stream.Open(path.c_str()));
  ASSERT_TRUE(stream.Append("first;", 6, true));
  ASSERT_TRUE(stream.Flush());
  {
    test::FileSizeLimit limit(10);
    EXPECT_TRUE(stream.Append("second;", 7));
    EXPECT_TRUE(stream.Append("more;", 5));
    EXPECT_FALSE(stream.Flush());
  }
  EXPECT_EQ("first;", test::ReadText(path));
  EXPECT_EQ(6, stream.Position());
  EXPECT_TRUE(stream.Append("third;", 6));
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ("first;third;", test::ReadText(path));
  EXPECT_EQ(2u, stream.Stats().written);
  EXPECT_EQ(1u, stream.Stats().fullWritten);
  EXPECT_EQ(2u, stream.Stats().lost);
  EXPECT_GT(stream.Stats().lastWrittenMs, 0);
}

// A disk that takes nothing for a while: one line when the trouble begins, with
// the file and the error text, none for the failures after it, one when writing
// works again; every failure is counted and the last one kept as text.
TEST(DlfStream, FailuresAreToldOncePerEpisode) {
  test::TempDir dir;
  const std::string log = dir / "diag.log";
  Logger diagLog;
  ASSERT_TRUE(diagLog.OpenFile(log));
  const std::string path = dir / "a.dlf";
  // The file is at the limit; the diagnostic log stays well below it.
  test::WriteText(path, std::string(8192, 'x'));
  DlfStream stream;
  stream.SetLog(&diagLog);
  ASSERT_TRUE(stream.Open(path.c_str(), 16));
  {
    test::FileSizeLimit limit(8192);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(stream.Append("dataset;", 8));
      EXPECT_FALSE(stream.Flush());
    }
    EXPECT_FALSE(stream.Append(std::string(20, 'x').data(), 20));  // larger than the buffer: written at once
  }
  EXPECT_TRUE(stream.Trouble().Ongoing());
  EXPECT_EQ(4u, stream.Trouble().Count());
  EXPECT_EQ("write " + path + ": " + strerror(EFBIG), stream.Trouble().LastError());
  EXPECT_TRUE(stream.Append("dataset;", 8));
  EXPECT_TRUE(stream.Flush());
  EXPECT_FALSE(stream.Trouble().Ongoing());
  EXPECT_TRUE(stream.Close());
  EXPECT_FALSE(stream.Open((dir / "missing/a.dlf").c_str()));
  EXPECT_EQ(5u, stream.Trouble().Count());
  diagLog.Close();

  const std::string text = test::ReadText(log);
  const std::string pid = std::to_string(getpid());
  const std::vector<std::string> expected = {
      pid + ": DLF file " + path + ": write failed: " + strerror(EFBIG) +
          "; datasets are dropped until writing works again",
      pid + ": DLF file " + path + ": writing works again after 4 failed attempts",
      pid + ": DLF file " + dir / "missing/a.dlf" + ": open failed: " + strerror(ENOENT) +
          "; datasets are dropped until writing works again",
  };
  size_t lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++lines;
  EXPECT_EQ(expected.size(), lines) << text;
  for (const std::string& line : expected) EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
}

// A durable stream writes the same bytes and syncs each flush; a sync the
// file cannot make (a device without it) is told, while the datasets it
// flushed still count as written.
TEST(DlfStream, DurableFlushesSyncAndTellWhenTheyCannot) {
  test::TempDir dir;
  const std::string path = dir / "a.dlf";
  DlfStream durable;
  durable.SetDurable(true);
  ASSERT_TRUE(durable.Open(path.c_str()));
  EXPECT_TRUE(durable.Append("first;", 6));
  EXPECT_TRUE(durable.Flush());
  EXPECT_TRUE(durable.Append("second;", 7));
  EXPECT_TRUE(durable.Close());
  EXPECT_EQ("first;second;", test::ReadText(path));
  EXPECT_EQ(0u, durable.Trouble().Count());

  DlfStream device;
  device.SetDurable(true);
  ASSERT_TRUE(device.Open("/dev/null"));
  const uint64_t atOpen = device.Trouble().Count();
  EXPECT_GE(atOpen, 1u);
  EXPECT_TRUE(device.Append("x;", 2));
  EXPECT_TRUE(device.Flush());
  EXPECT_EQ(atOpen + 1, device.Trouble().Count());
  EXPECT_EQ(0u, device.Trouble().LastError().rfind("fdatasync /dev/null: ", 0)) << device.Trouble().LastError();
  EXPECT_EQ(1u, device.Stats().written);
}

}  // namespace
}  // namespace kmard
