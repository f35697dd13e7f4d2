// The year 2038 on the programs under test: their wall clock is moved by the
// clock stand-in (bin/libclock_shift.so, preloaded) to a few seconds before
// 2038-01-19 03:14:07 UTC, the last second a signed 32-bit time_t holds, while a
// job in every format logs with time stamps. After the rollover the datasets,
// the diagnostic log and the jobs' status answers must still tell the right
// time. On a 32-bit build (make test-2038) this fails unless every part, the
// libdbus linked in included, reads the clock with 64-bit time; on the host it
// checks the same texts and fields on the 64-bit programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "common/bus_names.h"
#include "common/job_rules.h"
#include "dlfread/dataset_time.h"
#include "dlfread/dlf_content.h"
#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2038-01-19 03:14:08 UTC: the first second past a signed 32-bit time_t.
constexpr int64_t kRollover = int64_t{1} << 31;
// The programs' clock starts this many seconds before it.
constexpr int64_t kLead = 3;

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// "dd.mm.yy_HH:MM:SS" (the diagnostic log's lines and the DLF headers) as
// seconds since 1970 in UTC, the year read as 2000 to 2099; -1 otherwise.
int64_t StampSeconds(const std::string& text) {
  tm utc = {};
  char separator = 0;
  if (text.size() != 17 || sscanf(text.c_str(), "%2d.%2d.%2d%c%2d:%2d:%2d", &utc.tm_mday, &utc.tm_mon, &utc.tm_year,
                                  &separator, &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 7) {
    return -1;
  }
  utc.tm_mon -= 1;
  utc.tm_year += 100;
  return static_cast<int64_t>(timegm(&utc));
}

// "YYYY-MM-DDTHH:MM:SS.mmm+00:00" (UTC) as seconds since 1970; -1 otherwise.
int64_t IsoSeconds(const std::string& text) {
  tm utc = {};
  if (text.size() != 29 || text.compare(23, 6, "+00:00") != 0 ||
      sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
             &utc.tm_min, &utc.tm_sec) != 6) {
    return -1;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&utc));
}

// The value of key in a ReqJobStatus answer ("OK;written=5;...;last=...;...").
std::string StatusField(const std::string& answer, const std::string& key) {
  const size_t at = answer.find(";" + key + "=");
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 2;
  return answer.substr(begin, answer.find(';', begin) - begin);
}

struct FormatCase {
  int format;
  const char* name;
  bool milliseconds;  // whether its time stamps carry them
};

constexpr FormatCase kFormats[] = {
    {1, "std", true}, {2, "qv7", false}, {3, "csv", true}, {4, "z2e", false}, {5, "qv9", true},
};

TEST(Year2038, JobsInEveryFormatKeepTheirTimeAcrossTheRollover) {
  const std::string clockShift = ProgramPath("libclock_shift.so");
  if (!fs::exists(clockShift)) {
    GTEST_SKIP() << "no clock stand-in beside the programs in " << ProgramDir()
                 << " (a statically linked or sanitizer build takes no preloaded library)";
  }
  // Local time is UTC here and in the programs: the texts can be compared as they are.
  setenv("TZ", "UTC", 1);
  tzset();

  PrivateBus bus;
  TempDir dir;
  WriteText(dir / "datapools.txt", kVehicleDatapool);
  DataServiceStandIn data(bus, dir / "datapools.txt", dir / "pools");
  ASSERT_TRUE(data.WaitReady());
  fs::create_directories(dir / "dlc");
  for (const FormatCase& c : kFormats) {
    JobDescription job;
    job.name = c.name;
    job.format = c.format;
    job.basicSampleTime = 50;
    job.triggerTime = 100;
    job.variables = {"vehicle/dyn/speed", "vehicle/dyn/temp"};
    WriteText(dir / (std::string("dlc/") + c.name + ".dlc"), JobFileText(job));
  }
  WriteText(dir / "kmard.conf", "Log_File=" + (dir / "kmard.log") + "\nDlcFolderTmp=" + (dir / "dlc") +
                                    "\nDlfFolder=" + (dir / "dlf") + "\nSyncInterval=100\n");

  // The programs' clock reads programs' time = this test's time + offset.
  const int64_t offset = kRollover - kLead - Now();
  auto env = bus.env();
  env["LD_PRELOAD"] = clockShift;
  env["KMARD_CLOCK_OFFSET"] = std::to_string(offset);
  env["TZ"] = "UTC";
  const int64_t begin = Now() + offset;
  Process kmard({ProgramPath("kmard"), dir / "kmard.conf"}, env);
  auto log = [&] { return ReadText(dir / "kmard.log"); };
  ASSERT_TRUE(WaitFor([&] { return log().find("kmard daemon started.") != std::string::npos; })) << log();
  BusClient client(bus.address());
  for (const FormatCase& c : kFormats) {
    ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string(c.name), uint32_t{1}})) << log();
  }
  // Past the rollover by two seconds of the programs' clock, and every job has
  // written a dataset since.
  auto jobStatus = [&](const char* job) {
    const std::string word = JobNameWord(job);
    auto reply = client.Call(BusNameOf(word), ObjectPathOf(word), kJobInterface, "ReqJobStatus");
    return reply ? reply->text : "<no reply>";
  };
  ASSERT_TRUE(WaitFor([&] { return Now() + offset >= kRollover + 2; }, std::chrono::seconds(kLead + 10)));
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    // ISO 8601 local time (UTC here) of the newest dataset in the file.
    std::string status;
    EXPECT_TRUE(WaitFor([&] {
      status = jobStatus(c.name);
      return IsoSeconds(StatusField(status, "last")) >= kRollover + 2;
    })) << status;
    EXPECT_LE(IsoSeconds(StatusField(status, "last")), Now() + offset) << status;
    EXPECT_EQ("0", StatusField(status, "errors")) << status;
  }
  for (const FormatCase& c : kFormats) {
    EXPECT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string(c.name), uint32_t{0}})) << c.name;
  }
  ASSERT_TRUE(WaitFor([&] {
    size_t stops = 0;
    for (size_t at = 0; (at = log().find("I'm stopped", at)) != std::string::npos; ++at) ++stops;
    return stops >= std::size(kFormats);
  })) << log();
  const int64_t end = Now() + offset;

  // Every diagnostic line begins with the time of its writing, the stops after the rollover.
  std::istringstream lines(log());
  int64_t previous = 0;
  size_t afterRollover = 0;
  for (std::string line; std::getline(lines, line);) {
    const int64_t at = StampSeconds(line.substr(0, 17));
    ASSERT_GE(at, begin - 1) << line;
    ASSERT_LE(at, end + 1) << line;
    EXPECT_GE(at, previous) << line;
    previous = at;
    if (at >= kRollover) ++afterRollover;
  }
  EXPECT_GE(afterRollover, std::size(kFormats)) << log();

  // The datasets' own time stamps, as the reader decodes them, straddle the
  // rollover in order; so does the dump of the programs' own dlfdump.
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string("dlf/") + c.name + ".dlf");
    DlfContent content;
    ASSERT_EQ(0, ReadDlfFile(path.c_str(), content));
    EXPECT_TRUE(content.problems.empty()) << content.problems.front().text;
    ASSERT_EQ(1u, content.segments.size());
    const DlfSegment& segment = content.segments.front();
    if (c.format != 3) {  // a csv file begins with its title line only
      const int64_t headerAt = StampSeconds(segment.dateTime);
      EXPECT_GE(headerAt, begin - 1) << segment.dateTime;
      EXPECT_LT(headerAt, kRollover) << segment.dateTime;
    }
    int64_t lastMs = 0;
    size_t before = 0;
    size_t after = 0;
    for (const DlfDataset& dataset : segment.datasets) {
      ASSERT_TRUE(dataset.hasTime);
      EXPECT_EQ(c.milliseconds, dataset.milliseconds >= 0);
      ASSERT_GE(dataset.seconds, begin - 1);
      ASSERT_LE(dataset.seconds, end + 1);
      const int64_t ms = dataset.seconds * 1000 + std::max(dataset.milliseconds, 0);
      EXPECT_GE(ms, lastMs) << LocalTimeText(dataset.seconds, dataset.milliseconds);
      lastMs = ms;
      (dataset.seconds < kRollover ? before : after) += 1;
    }
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);

    Process dump({ProgramPath("dlfdump"), "--utc", path});
    ASSERT_EQ(0, dump.Wait(std::chrono::seconds(30))) << dump.Stderr();
    std::istringstream rows(dump.Stdout());
    std::string row;
    std::getline(rows, row);  // the title row
    size_t rowsAfter = 0;
    std::string lastTime;
    for (; std::getline(rows, row);) {
      const std::string time = row.substr(0, row.find(','));
      EXPECT_GE(time, lastTime) << row;
      lastTime = time;
      if (time >= "2038-01-19T03:14:08") ++rowsAfter;
    }
    EXPECT_EQ(after, rowsAfter) << dump.Stdout();
  }
}

}  // namespace
}  // namespace kmard::test
