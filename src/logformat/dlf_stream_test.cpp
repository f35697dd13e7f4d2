#include "logformat/dlf_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "logformat/test_files.h"

namespace kmard {
namespace {

TEST(DlfStream, HoldsWholeDatasetsUntilFlushedAndCountsThemInItsPosition) {
  test::ScratchDir dir;
  const std::string path = dir / "a.dlf";
  test::PutFileText(path, "head");
  DlfStream stream;
  ASSERT_EQ(0, stream.Open(path.c_str(), 16));
  EXPECT_EQ(4, stream.Position());
  EXPECT_EQ(0, stream.Append("0123456789", 10));
  EXPECT_EQ(14, stream.Position());
  EXPECT_EQ("head", test::FileText(path));
  EXPECT_EQ(0, stream.Append("abcdefgh", 8));  // does not fit: the first goes out
  EXPECT_EQ("head0123456789", test::FileText(path));
  EXPECT_EQ(0, stream.Append(std::string(20, 'z').data(), 20));  // larger than the stream: straight out
  EXPECT_EQ("head0123456789abcdefgh" + std::string(20, 'z'), test::FileText(path));
  EXPECT_EQ(42, stream.Position());
  EXPECT_EQ(0, stream.Append("!", 1));
  EXPECT_EQ(0, stream.Close());
  EXPECT_EQ(43u, test::FileText(path).size());
  EXPECT_EQ(-1, stream.Position());
  EXPECT_EQ(-1, stream.Append("x", 1));
  EXPECT_EQ(-1, stream.Open((dir / "missing/a.dlf").c_str()));
}

// A write that the kernel takes only in part is cut back, so the file never
// holds part of a dataset.
TEST(DlfStream, FailedWriteLeavesOnlyWholeDatasets) {
  test::ScratchDir dir;
  const std::string path = dir / "a.dlf";
  DlfStream stream;
  ASSERT_EQ(0, stream.Open(path.c_str()));
  ASSERT_EQ(0, stream.Append("first;", 6));
  ASSERT_EQ(0, stream.Flush());

  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 10;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  EXPECT_EQ(0, stream.Append("second;", 7));
  EXPECT_EQ(-1, stream.Flush());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ("first;", test::FileText(path));
  EXPECT_EQ(6, stream.Position());
  EXPECT_EQ(0, stream.Append("third;", 6));
  EXPECT_EQ(0, stream.Close());
  EXPECT_EQ("first;third;", test::FileText(path));
}

}  // namespace
}  // namespace kmard
