// dlfdump as a program: its tables, its diagnostics and exit statuses, its chart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "support/process.h"
#include "testutil/temp_dir.h"
#include "testutil/text_edit.h"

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

// Central European time without the zone files: +01:00 in winter.
const std::string kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// What a run reads as standard input when it names no file.
enum class Stdin { kInherited, kFile, kPipe, kTerminal };

// Points standard input at what the test wants and back at scope end.
class StdinAs {
 public:
  StdinAs(Stdin kind, const std::string& input) : saved_(dup(STDIN_FILENO)) {
    int in = -1;
    if (kind == Stdin::kFile) {
      in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    } else if (kind == Stdin::kPipe) {
      // The content fits the pipe's buffer: written before the reader starts.
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) == 0) {
        const std::string text = test::ReadText(input);
        if (write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "pipe";
        close(ends[1]);
        in = ends[0];
      }
    } else if (kind == Stdin::kTerminal) {
      terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (terminal_ >= 0 && grantpt(terminal_) == 0 && unlockpt(terminal_) == 0) {
        in = open(ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
      }
    }
    if (kind != Stdin::kInherited) {
      EXPECT_LE(0, in) << "standard input for the test";
      dup2(in, STDIN_FILENO);
      close(in);
    }
  }
  ~StdinAs() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    if (terminal_ >= 0) close(terminal_);
  }

 private:
  int saved_;
  int terminal_ = -1;
};

Result Dump(const std::vector<std::string>& args, const std::string& zone = "UTC", const std::string& input = "",
            Stdin kind = Stdin::kFile) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  const StdinAs in(input.empty() && kind == Stdin::kFile ? Stdin::kInherited : kind, input);
  test::Process process(argv, {{"TZ", zone}});
  const int status = process.Wait();
  return {status, process.Stdout(), process.Stderr()};
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Std datasets with time stamps 06:33:17.5, 06:33:18.105, 06:33:19.7 (local time).
std::string ThreeTimed() {
  return Header(1, 1) +
         "\r\n04.12.26 06:33:17:5;[0x000000];rpm;1200;[0x000100];temp;21.500000;"
         "\r\n04.12.26 06:33:18:105;[0x000000];rpm;1300;"
         "\r\n04.12.26 06:33:19:7;[0x000100];temp;22.000000;[0x000101];label;a;b;";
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
      "2026-12-04T06:33:18.005+00:00,,,x\n",
      csv.out);

  const Result json = Dump({"--json", dir / "trip.dlf"});
  EXPECT_EQ(0, json.status) << json.err;
  const size_t second = kTwoParts.find("\r\n[0x000000];rpm;1300");
  const size_t third = kTwoParts.find("\r\n04.12.26");
  EXPECT_EQ("{\"offset\":" + std::to_string(Header(1, 0).size()) +
                ",\"time\":null,\"values\":{\"engine/fast/rpm [rpm]\":1200,\"engine/slow/temp [C]\":21.5,"
                "\"engine/slow/label\":\"a,\\\"b\\\"\"}}\n"
                "{\"offset\":" +
                std::to_string(second) + ",\"time\":null,\"values\":{\"engine/fast/rpm [rpm]\":1300}}\n" +
                "{\"offset\":" + std::to_string(third) +
                ",\"time\":\"2026-12-04T06:33:18.005+00:00\",\"epoch\":1796365998.005,\"values\":{\"engine/slow/"
                "label\":\"x\"}}\n",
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
  EXPECT_NE(std::string::npos, run.err.find("(torn tail)\n")) << run.err;
}

TEST(Dlfdump, RefusesWrongUse) {
  test::TempDir dir;
  EXPECT_EQ(0, Dump({"--help"}).status);
  const Result version = Dump({"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(0u, version.out.find("dlfdump (kmard) "));
  // No file and a terminal to type into: the usage, not a wait for input.
  const Result none = Dump({}, "UTC", "", Stdin::kTerminal);
  EXPECT_EQ(2, none.status) << none.err;
  EXPECT_NE(std::string::npos, none.err.find("no file given")) << none.err;
  EXPECT_EQ(0u, none.err.find("Usage: dlfdump [OPTION]... [FILE]...\n")) << none.err;
  EXPECT_EQ("", none.out);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus", dir / "x"},
           {"-x", dir / "x"},
           {"--since", dir / "x"},
           {"--since", "in a while", dir / "x"},
           {"-n"},
           {dir / "missing.dlf"},
           {"--plot"},
           {"--json", "--plot", "a.png", dir / "x"},
           {"--plot", "a.gif", dir / "x"},
           {"--since", "yesterday", dir / "x"},
           {"-n", "x", dir / "x"},
           {"-f", dir / "x", dir / "y"},
           {"-", "-"},
       }) {
    const Result run = Dump(args);
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_NE("", run.err);
    EXPECT_EQ("", run.out);  // usage errors go to standard error only
  }
}

// Time stamps: ISO 8601 with the offset (no hour of the autumn change is
// ambiguous), or UTC; --since/--until in the forms the logs use and in ISO 8601.
TEST(Dlfdump, TimeStampsAndTheirFilters) {
  test::TempDir dir;
  test::WriteText(dir / "trip.dlf", ThreeTimed());
  const Result local = Dump({dir / "trip.dlf"}, kBerlin);
  EXPECT_NE(std::string::npos, local.out.find("\n2026-12-04T06:33:17.005+01:00,1200,21.5,\n")) << local.out;
  const Result utc = Dump({"--utc", dir / "trip.dlf"}, kBerlin);
  EXPECT_NE(std::string::npos, utc.out.find("\n2026-12-04T05:33:17.005Z,1200,21.5,\n")) << utc.out;

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> times;  // of the datasets shown
  } cases[] = {
      {{"--since", "04.12.26 06:33:18"}, {"06:33:18.105", "06:33:19.007"}},
      {{"--since", "2026-12-04T05:33:18Z", "--until", "2026-12-04 06:33:19+01:00"}, {"06:33:18.105"}},
      {{"--until=2026-12-04T06:33:18.105"}, {"06:33:17.005"}},
      {{"--since", "@1796362398"}, {"06:33:18.105", "06:33:19.007"}},
      {{"-n", "2"}, {"06:33:17.005", "06:33:18.105"}},
      {{"-n-1"}, {"06:33:19.007"}},
      {{"--lines", "-2", "--until", "2026-12-04T06:33:19"}, {"06:33:17.005", "06:33:18.105"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir / "trip.dlf");
    const Result run = Dump(args, kBerlin);
    EXPECT_EQ(0, run.status) << run.err;
    std::vector<std::string> times;
    for (size_t at = run.out.find("T06:"); at != std::string::npos; at = run.out.find("T06:", at + 1)) {
      times.push_back(run.out.substr(at + 1, 12));
    }
    EXPECT_EQ(c.times, times) << c.args[0] << "\n" << run.out;
  }
}

// --columns, JSON typed by the header, a text value with ";" in an ASCII log.
TEST(Dlfdump, ColumnsAndTypedJson) {
  test::TempDir dir;
  test::WriteText(dir / "trip.dlf", ThreeTimed());
  const Result some = Dump({"--columns", "rpm,engine/slow/lab*", dir / "trip.dlf"});
  EXPECT_EQ(0, some.status) << some.err;
  EXPECT_EQ(
      "time,engine/fast/rpm [rpm],engine/slow/label\n"
      "2026-12-04T06:33:17.005+00:00,1200,\n"
      "2026-12-04T06:33:18.105+00:00,1300,\n"
      "2026-12-04T06:33:19.007+00:00,,a;b\n",
      some.out);

  // Std: the header types the columns; csv: its title line names no types,
  // so its columns are strings, whatever a value looks like.
  const Result typed = Dump({"--json", "-n", "1", dir / "trip.dlf"});
  EXPECT_NE(std::string::npos, typed.out.find("\"engine/fast/rpm [rpm]\":1200,\"engine/slow/temp [C]\":21.5}"))
      << typed.out;
  test::WriteText(dir / "log.dlf",
                  "Timestamp;engine > fast > rpm [rpm];engine > fast > label [];"
                  "\r\n04.12.26 06:33:17:5;1200;7;\r\n04.12.26 06:33:18:5;1300;a;b;");
  const Result csv = Dump({"--json", dir / "log.dlf"});
  EXPECT_EQ(0, csv.status) << csv.err;
  EXPECT_NE(std::string::npos, csv.out.find("{\"engine/fast/rpm [rpm]\":\"1200\",\"engine/fast/label\":\"7\"}"))
      << csv.out;
  EXPECT_NE(std::string::npos, csv.out.find("\"engine/fast/label\":\"a;b\"")) << csv.out;
}

// The header blocks, as text and as JSON.
TEST(Dlfdump, PrintsTheHeaders) {
  test::TempDir dir;
  test::WriteText(dir / "trip.dlf", kTwoParts);
  const Result text = Dump({"--header", dir / "trip.dlf"});
  EXPECT_EQ(0, text.status) << text.err;
  EXPECT_NE(std::string::npos, text.out.find("job: trip\ncomment: demo\nformat: 1 Std\n")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("  0 engine 1 slow 1 label  STRING  16\n")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("offset: 0\n")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("offset: " + std::to_string(kTwoParts.find("\r\nLOGFILE", 10)) + "\n"))
      << text.out;
  const Result json = Dump({"--header", "--json", dir / "trip.dlf"});
  EXPECT_EQ(2u, Lines(json.out)) << json.out;
  EXPECT_NE(std::string::npos, json.out.find("{\"datapool\":\"engine\",\"datapoolIndex\":0,\"list\":\"fast\","
                                             "\"listIndex\":0,\"name\":\"rpm\",\"index\":0,\"type\":\"UINT16\","
                                             "\"size\":2,\"unit\":\"rpm\"}"))
      << json.out;
}

// Several files in one call: one title row while the variables match; "-"
// reads standard input.
TEST(Dlfdump, SeveralFilesAndStandardInput) {
  test::TempDir dir;
  test::WriteText(dir / "a.dlf", ThreeTimed());
  test::WriteText(dir / "b.dlf", ThreeTimed());
  test::WriteText(dir / "c.dlf", "Timestamp;cabin > air > fan [rpm];\r\n04.12.26 06:33:17:5;7;");
  const Result run = Dump({dir / "a.dlf", "-", dir / "c.dlf"}, "UTC", dir / "b.dlf");
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(9u, Lines(run.out)) << run.out;
  EXPECT_EQ(0u, run.out.find("time,engine/fast/rpm [rpm],engine/slow/temp [C],engine/slow/label\n"));
  EXPECT_NE(std::string::npos,
            run.out.find("\ntime,engine/fast/rpm [rpm],engine/slow/temp [C],engine/slow/label,cabin/air/fan [rpm]\n"
                         "2026-12-04T06:33:17.005+00:00,,,,7\n"))
      << run.out;
}

// Several files: --source names the file of each dataset in a column after the
// time (a JSON value), also among chosen columns; -n counts the datasets of
// each file.
TEST(Dlfdump, SourceColumnAndCountsPerFile) {
  test::TempDir dir;
  const std::string a = dir / "a.dlf", b = dir / "b,c.dlf";
  test::WriteText(a, ThreeTimed());
  test::WriteText(b, ThreeTimed());
  const std::string title = "time,engine/fast/rpm [rpm],engine/slow/temp [C],engine/slow/label\n";
  const std::string first = "2026-12-04T06:33:17.005+00:00,1200,21.5,\n";
  const std::string last = "2026-12-04T06:33:19.007+00:00,,22,a;b\n";
  auto withFile = [](const std::string& row, const std::string& file) {
    return row.substr(0, row.find(',')) + "," + file + row.substr(row.find(','));
  };
  const std::string sourceTitle = withFile(title, "file");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // all of it; "*" followed by a part: contains that part
  } cases[] = {
      {{"-n", "1", a, b}, 0, title + first + first},
      {{"-n", "-1", a, b}, 0, title + last + last},
      {{"--source", "-n", "1", a, b}, 0, sourceTitle + withFile(first, a) + withFile(first, "\"" + b + "\"")},
      {{"--source", "-n", "-1", "-", b}, 0, sourceTitle + withFile(last, "-") + withFile(last, "\"" + b + "\"")},
      {{"--source", a}, 0, "*" + withFile(last, a)},
      {{"--source", "--columns", "rpm", "-n", "1", a},
       0,
       "time,file,engine/fast/rpm [rpm]\n2026-12-04T06:33:17.005+00:00," + a + ",1200\n"},
      {{"--source", "--columns", "nosuch", a}, 2, ""},
      {{"--json", "--source", "-n", "1", a}, 0, "*\"values\":{\"file\":\"" + a + "\",\"engine/fast/rpm [rpm]\":1200,"},
      {{"--source", "--header", a}, 2, ""},
      {{"--source", "--plot", "x.png", a}, 2, ""},
  };
  for (const Case& c : cases) {
    const Result run = Dump(c.args, "UTC", a);
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(c.status, run.status) << run.err;
    if (!c.out.empty() && c.out[0] == '*') {
      EXPECT_NE(std::string::npos, run.out.find(c.out.substr(1))) << run.out;
    } else {
      EXPECT_EQ(c.out, run.out);
    }
  }
}

// Standard input is read when no file is named and it is no terminal: a pipe
// or a file given with "<".
TEST(Dlfdump, ReadsStandardInputWithoutAFile) {
  test::TempDir dir;
  test::WriteText(dir / "trip.dlf", ThreeTimed());
  for (Stdin kind : {Stdin::kPipe, Stdin::kFile}) {
    const Result run = Dump({"--columns", "rpm"}, "UTC", dir / "trip.dlf", kind);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(
        "time,engine/fast/rpm [rpm]\n"
        "2026-12-04T06:33:17.005+00:00,1200\n"
        "2026-12-04T06:33:18.105+00:00,1300\n"
        "2026-12-04T06:33:19.007+00:00,\n",
        run.out);
  }
}

// -n 0 shows the columns only; a --columns name or pattern that matches no
// variable fails and names it, before any row (also following a file); a byte
// array of a csv file (its title line names no types) comes out as hex, as
// the other formats show it.
TEST(Dlfdump, CountsColumnsAndByteArrays) {
  test::TempDir dir;
  test::WriteText(dir / "trip.dlf", ThreeTimed());
  test::WriteText(dir / "raw.dlf",
                  "Timestamp;engine > fast > rpm [rpm];engine > fast > raw [];"
                  "\r\n04.12.26 06:33:17:5;1200;\x01\x02\x1b"
                  "ab;\r\n04.12.26 06:33:18:5;1300;text;");
  const std::string title = "time,engine/fast/rpm [rpm],engine/slow/temp [C],engine/slow/label\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;      // all of it; "*" followed by a part: contains that part
    std::string errPart;  // "" for no standard error
  } cases[] = {
      {{"-n", "0", dir / "trip.dlf"}, 0, title, ""},
      {{"-n0", "--json", dir / "trip.dlf"}, 0, "", ""},
      {{"-n", "0", dir / "trip.dlf", dir / "trip.dlf"}, 0, title, ""},
      {{"--columns", "nosuch", dir / "trip.dlf"}, 2, "", "no variable matches \"nosuch\""},
      {{"--json", "--columns", "nosuch,no*", dir / "trip.dlf"}, 2, "", "\"nosuch\", \"no*\""},
      {{"-f", "--columns", "nosuch", dir / "trip.dlf"}, 2, "", "\"nosuch\""},
      {{"--columns", "rpm,nosuch", dir / "trip.dlf"},
       2,
       "*2026-12-04T06:33:17.005+00:00,1200\n",
       "matches \"nosuch\" ("},
      // Datasets that would show nothing are not counted: the first one shown is in the second file.
      {{"-n", "1", "--columns", "raw", dir / "trip.dlf", dir / "raw.dlf"},
       0,
       "time,engine/fast/raw\n2026-12-04T06:33:17.005+00:00,01021b6162\n",
       ""},
      {{dir / "raw.dlf"}, 0, "*,1200,01021b6162\n", ""},
      {{"--json", dir / "raw.dlf"}, 0, "*\"engine/fast/raw\":\"01021b6162\"", ""},
      {{"--json", dir / "raw.dlf"}, 0, "*\"engine/fast/raw\":\"text\"", ""},
  };
  for (const Case& c : cases) {
    const Result run = Dump(c.args);
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(c.status, run.status) << run.err;
    if (!c.out.empty() && c.out[0] == '*') {
      EXPECT_NE(std::string::npos, run.out.find(c.out.substr(1))) << run.out;
    } else {
      EXPECT_EQ(c.out, run.out);
    }
    if (c.errPart.empty()) {
      EXPECT_EQ("", run.err);
    } else {
      EXPECT_NE(std::string::npos, run.err.find(c.errPart)) << run.err;
    }
  }
}

// -f: datasets appended are printed as they come, a torn piece is waited for,
// a file replaced or cut back is read anew from its header.
TEST(Dlfdump, FollowsAGrowingFile) {
  test::TempDir dir;
  const std::string path = dir / "trip.dlf";
  const std::string first = Header(1, 1) + "\r\n04.12.26 06:33:17:5;[0x000000];rpm;1;";
  test::WriteText(path, first);
  test::Process follow({kProgram, "-f", path}, {{"TZ", "UTC"}});
  auto printed = [&](const std::string& text) {
    return test::WaitFor([&] { return follow.Stdout().find(text) != std::string::npos; });
  };
  EXPECT_TRUE(printed("T06:33:17.005+00:00,1,,\n")) << follow.Stdout() << follow.Stderr();
  auto append = [&](const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
  };
  // A dataset in two pieces: nothing reported in between.
  append("\r\n04.12.26 06:33:18:5;[0x00");
  append("0000];rpm;2;");
  EXPECT_TRUE(printed("T06:33:18.005+00:00,2,,\n")) << follow.Stdout();

  // Replaced (renamed over), then cut back.
  test::WriteText(dir / "new.dlf",
                  Header(1, 1) + "\r\n04.12.26 06:33:19:5;[0x000000];rpm;3;\r\n04.12.26 06:33:19:6;[0x000000];rpm;33;");
  ASSERT_EQ(0, rename((dir / "new.dlf").c_str(), path.c_str()));
  EXPECT_TRUE(printed("T06:33:19.005+00:00,3,,\n")) << follow.Stdout() << follow.Stderr();
  test::WriteText(path, Header(1, 1) + "\r\n04.12.26 06:33:20:5;[0x000000];rpm;4;");
  EXPECT_TRUE(printed("T06:33:20.005+00:00,4,,\n")) << follow.Stdout() << follow.Stderr();
  EXPECT_TRUE(follow.Running());
  EXPECT_EQ(std::string::npos, follow.Stderr().find("offset")) << follow.Stderr();
  const std::string out = follow.Stdout();
  EXPECT_EQ(out.find("time,"), out.rfind("time,")) << out;  // one title row
  follow.Signal(SIGTERM);
  follow.Wait();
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
  // The type follows the name; the title names the job and the file, not its folder.
  const Result svg = Dump({"--plot", dir / "chart.svg", dir / "trip.dlf"});
  EXPECT_EQ(0, svg.status) << svg.err;
  const std::string drawing = test::ReadText(dir / "chart.svg");
  EXPECT_NE(std::string::npos, drawing.find("<svg")) << drawing.substr(0, 200);
  EXPECT_NE(std::string::npos, drawing.find("job trip (trip.dlf)"));
  EXPECT_EQ(std::string::npos, drawing.find(dir.path()));
  const Result pdf = Dump({"--plot", dir / "chart.pdf", dir / "trip.dlf"});
  EXPECT_EQ(0, pdf.status) << pdf.err;
  EXPECT_EQ("%PDF", test::ReadText(dir / "chart.pdf").substr(0, 4));
  const Result out = Dump({"--plot", "-", dir / "trip.dlf"});
  EXPECT_EQ(0, out.status) << out.err;
  EXPECT_EQ("\x89PNG\r\n\x1a\n", out.out.substr(0, 8));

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

  // Two jobs' files: one set of panels per job, titled with the job.
  test::WriteText(dir / "cabin.dlf", test::Replaced(test::ReadText(dir / "trip.dlf"), "LogFile;trip", "LogFile;cabin"));
  const Result two = Dump({"--plot", dir / "two.svg", dir / "trip.dlf", dir / "cabin.dlf"});
  EXPECT_EQ(0, two.status) << two.err;
  const std::string both = test::ReadText(dir / "two.svg");
  for (const char* text : {"jobs trip, cabin (trip.dlf, cabin.dlf)", ">job trip<", ">job cabin<"}) {
    EXPECT_NE(std::string::npos, both.find(text)) << text;
  }

  // Nothing numeric: no image, and no file left behind.
  test::WriteText(dir / "text.dlf", Header(1, 0) + "\r\n[0x000101];label;x;");
  EXPECT_EQ(2, Dump({"--plot", dir / "text.png", dir / "text.dlf"}).status);
  EXPECT_NE(0, access((dir / "text.png").c_str(), F_OK));
}

}  // namespace
}  // namespace kmard
