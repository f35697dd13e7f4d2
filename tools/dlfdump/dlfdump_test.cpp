// dlfdump as a program: its tables, its diagnostics and exit statuses, its chart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kmard {
namespace {

const std::string kProgram = test::ProgramPath("dlfdump");

std::string Header(int format, int timestamp) {
  return "\r\nLOGFILE_HEADER\r\nLogFile;trip\r\nLogFileFormat;" + std::to_string(format) +
         "\r\nComment;demo\r\nMaxSize;100000\r\nDate+Time;04.12.26_06:33:17\r\nFileInfo:\r\nTimestamp;" +
         std::to_string(timestamp) +
         "\r\nDP :00;engine\r\nLst:00;fast\r\nVar:00;rpm;Type:UINT16;Size:2;Unit:rpm\r\n"
         "Lst:01;slow\r\nVar:00;temp;Type:FLOAT32;Size:4;Unit:C\r\nVar:01;label;Type:STRING;Size:16;Unit:\r\n"
         "DATASTART\r\n";
}

// A file with two headers: the job restarted with time stamps on.
const std::string kTwoParts = Header(1, 0) +
                              "\r\n[0x000000];rpm;1200;[0x000100];temp;21.500000;[0x000101];label;a,\"b\";"
                              "\r\n[0x000000];rpm;1300;" +
                              Header(1, 1) + "\r\n04.12.26 06:33:18:5;[0x000101];label;x;";

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result Dump(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  test::Process process(argv, {{"TZ", "UTC"}});
  const int status = process.Wait();
  return {status, process.Stdout(), process.Stderr()};
}

TEST(Dlfdump, PrintsCsvAndJsonLines) {
  test::TempDir dir;
  test::WriteText(dir / "trip.dlf", kTwoParts);
  const Result csv = Dump({dir / "trip.dlf"});
  EXPECT_EQ(0, csv.status) << csv.err;
  EXPECT_EQ("", csv.err);
  EXPECT_EQ(
      "time,engine/fast/rpm [rpm],engine/slow/temp [C],engine/slow/label\n"
      ",1200,21.5,\"a,\"\"b\"\"\"\n"
      ",1300,,\n"
      "2026-12-04 06:33:18.005,,,x\n",
      csv.out);

  const Result json = Dump({"--json", dir / "trip.dlf"});
  EXPECT_EQ(0, json.status) << json.err;
  const size_t second = kTwoParts.find("\r\n[0x000000];rpm;1300");
  const size_t third = kTwoParts.find("\r\n04.12.26");
  EXPECT_EQ(
      "{\"offset\":" + std::to_string(Header(1, 0).size()) +
          ",\"time\":null,\"values\":{\"engine/fast/rpm [rpm]\":1200,\"engine/slow/temp [C]\":21.5,"
          "\"engine/slow/label\":\"a,\\\"b\\\"\"}}\n"
          "{\"offset\":" +
          std::to_string(second) + ",\"time\":null,\"values\":{\"engine/fast/rpm [rpm]\":1300}}\n" +
          "{\"offset\":" + std::to_string(third) +
          ",\"time\":\"2026-12-04 06:33:18.005\",\"epoch\":1796365998.005,\"values\":{\"engine/slow/label\":\"x\"}}\n",
      json.out);
}

TEST(Dlfdump, ReportsATornTailAndKeepsTheWholeDatasets) {
  test::TempDir dir;
  test::WriteText(dir / "cut.dlf", kTwoParts.substr(0, kTwoParts.size() - 4));
  const Result run = Dump({dir / "cut.dlf"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(3u, static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'))) << run.out;
  EXPECT_NE(std::string::npos, run.err.find("offset " + std::to_string(kTwoParts.find("\r\n04.12.26")) +
                                            ": the file ends inside a dataset"))
      << run.err;
}

TEST(Dlfdump, RefusesWrongUse) {
  test::TempDir dir;
  EXPECT_EQ(0, Dump({"--help"}).status);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--bogus", dir / "x"}, {dir / "missing.dlf"}, {"--plot"}, {"--json", "--plot", "a.png", dir / "x"}}) {
    const Result run = Dump(args);
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_NE("", run.err);
  }
}

bool HaveGnuplot() {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    if (access((folders.substr(start, end - start) + "/gnuplot").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

TEST(Dlfdump, PlotsWithGnuplot) {
  if (!HaveGnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  test::TempDir dir;
  test::WriteText(dir / "trip.dlf", Header(1, 1) +
                                        "\r\n04.12.26 06:33:17:5;[0x000000];rpm;1200;[0x000100];temp;21.500000;"
                                        "\r\n04.12.26 06:33:18:105;[0x000000];rpm;1300;"
                                        "\r\n04.12.26 06:33:19:7;[0x000100];temp;22.000000;");
  // A quote in the path must reach neither gnuplot's script nor a shell.
  const std::string png = dir / "it's.png";
  const Result run = Dump({"--plot", png, dir / "trip.dlf"});
  EXPECT_EQ(0, run.status) << run.err;
  const std::string image = test::ReadText(png);
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ("\x89PNG\r\n\x1a\n", image.substr(0, 8));
  // Two units, two panels: wider than high only for one panel.
  const auto big = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(image[at])) << 24 | static_cast<uint8_t>(image[at + 1]) << 16 |
           static_cast<uint8_t>(image[at + 2]) << 8 | static_cast<uint8_t>(image[at + 3]);
  };
  EXPECT_EQ(1000u, big(16));
  EXPECT_EQ(500u, big(20));

  // Nothing numeric: no image, and no file left behind.
  test::WriteText(dir / "text.dlf", Header(1, 0) + "\r\n[0x000101];label;x;");
  EXPECT_EQ(2, Dump({"--plot", dir / "text.png", dir / "text.dlf"}).status);
  EXPECT_NE(0, access((dir / "text.png").c_str(), F_OK));
}

}  // namespace
}  // namespace kmard
