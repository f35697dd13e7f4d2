#include "jobprocess/clean_close.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/logger.h"
#include "testutil/temp_dir.h"

namespace kmard {
namespace {

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

TEST(CleanClose, OwnCloseIsCleanUntilTheFileChangesOrIsTaken) {
  test::TempDir dir;
  const std::string dlf = dir / "a.dlf";
  test::WriteText(dlf, "data");
  CleanClose close;
  close.SetWorkingFolder(dir / "work");
  EXPECT_FALSE(close.Take(dlf));  // never closed by this process, no record
  close.Closed(dlf);
  EXPECT_TRUE(close.Take(dlf));
  EXPECT_FALSE(close.Take(dlf));  // taken: the file is being appended to
  close.Closed(dlf);
  Append(dlf, "more");
  EXPECT_FALSE(close.Take(dlf));
  close.Closed(dlf);
  EXPECT_FALSE(close.Take(dir / "other.dlf"));
}

TEST(CleanClose, RecordSpeaksForTheNextProcessOnce) {
  test::TempDir dir;
  const std::string work = dir / "work";
  ASSERT_EQ(0, mkdir(work.c_str(), 0755));
  const std::string dlf = dir / "a.dlf";
  test::WriteText(dlf, "data");
  Logger log;
  ASSERT_TRUE(log.OpenFile(dir / "kmard.log"));
  {
    CleanClose first;
    first.SetWorkingFolder(work);
    first.Record(dlf, log);  // nothing closed: no record
    EXPECT_EQ("", test::ReadText(first.RecordPath(dlf)));
    first.Closed(dlf);
    first.Record(dlf, log);
    EXPECT_NE("", test::ReadText(first.RecordPath(dlf)));
  }
  CleanClose next;
  next.SetWorkingFolder(work);
  EXPECT_TRUE(next.Take(dlf));
  EXPECT_EQ("", test::ReadText(next.RecordPath(dlf)));  // removed before the file grows
  EXPECT_FALSE(next.Take(dlf));

  // A file that changed after its record was written (or was replaced) is not clean.
  CleanClose writer;
  writer.SetWorkingFolder(work);
  writer.Closed(dlf);
  writer.Record(dlf, log);
  Append(dlf, "torn");
  CleanClose later;
  later.SetWorkingFolder(work);
  EXPECT_FALSE(later.Take(dlf));
  // A file closed after it changed is not recorded.
  writer.Record(dlf, log);
  EXPECT_EQ("", test::ReadText(writer.RecordPath(dlf)));
  EXPECT_EQ("", test::ReadText(dir / "kmard.log"));

  // A record that cannot be written is logged: the next start checks the file.
  CleanClose homeless;
  homeless.SetWorkingFolder(dir / "missing");
  homeless.Closed(dlf);
  homeless.Record(dlf, log);
  EXPECT_NE(std::string::npos, test::ReadText(dir / "kmard.log").find(dlf + ": clean close not recorded (mkdir"));
}

}  // namespace
}  // namespace kmard
