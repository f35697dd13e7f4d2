// The same job on the host's daemon and on the target's (another byte order,
// under an emulator): in every format, each file reads the same with the host's
// dlfdump and the target's, the two runs decode to the same values, and the
// binary records are byte for byte the same apart from their time stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "dlfread/dlf_content.h"
#include "support/bus_client.h"
#include "support/job_files.h"
#include "support/kmard_process.h"
#include "support/standins.h"

namespace kmard::test {
namespace {

// One variable of every type, each a constant whose bytes differ, so that a
// value read or written in the wrong byte order cannot pass for the right one.
const char* const kEveryType =
    "pool bo\n"
    "list all\n"
    "var u8 UINT8 1 0 - const:200\n"
    "var s8 SINT8 1 1 - const:-100\n"
    "var u16 UINT16 2 2 rpm const:4660\n"
    "var s16 SINT16 2 4 - const:-4660\n"
    "var u32 UINT32 4 8 - const:305419896\n"
    "var s32 SINT32 4 12 - const:-305419896\n"
    "var f32 FLOAT32 4 16 degC const:-1234.5\n"
    "var bytes AOBYTE 4 20 - const:0102A0FF\n"
    "var text STRING 8 24 - const:BE-LE\n";

const std::vector<std::string> kVariables = {"bo/all/u8",  "bo/all/s8",  "bo/all/u16",   "bo/all/s16", "bo/all/u32",
                                             "bo/all/s32", "bo/all/f32", "bo/all/bytes", "bo/all/text"};

struct Format {
  int number;
  const char* name;
  size_t stampBytes;  // binary records: the time stamp's bytes after the 6-byte record header; 0 for text
};

const Format kFormats[] = {{1, "std", 0}, {2, "qv7", 0}, {3, "csv", 0}, {4, "z2e", 4}, {5, "qv9", 6}};

constexpr size_t kDatasets = 3;

size_t DatasetCount(const std::string& path) {
  DlfContent content;
  if (ReadDlfFile(path.c_str(), content) != 0 || content.segments.empty()) return 0;
  return content.segments.back().datasets.size();
}

// Runs one job per format on the data service and daemon of programDir, on a bus of
// their own, until each job's file holds kDatasets datasets; the files stay in dir/dlf.
void RunJobs(const std::string& programDir, const TempDir& dir) {
  PrivateBus bus;
  WriteText(dir / "datapools.txt", kEveryType);
  DataServiceStandIn data(bus, dir / "datapools.txt", dir / "pools", {}, programDir);
  ASSERT_TRUE(data.WaitReady()) << data.process().Stderr();
  std::filesystem::create_directories(dir / "dlc");
  KmardProcess kmard(bus, dir, {}, programDir);
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  BusClient client(bus.address());
  for (const Format& format : kFormats) {
    JobDescription job;
    job.name = format.name;
    job.format = format.number;
    job.basicSampleTime = 50;
    job.variables = kVariables;
    WriteText(dir / ("dlc/" + job.name + ".dlc"), JobFileText(job));
    ASSERT_EQ("OK", client.CallDaemon("ActivateLogJob", {job.name, 1u})) << kmard.LogText();
  }
  for (const Format& format : kFormats) {
    const std::string file = dir / ("dlf/" + std::string(format.name) + ".dlf");
    EXPECT_TRUE(WaitFor([&] { return DatasetCount(file) >= kDatasets; })) << format.name << "\n" << kmard.LogText();
  }
  for (const Format& format : kFormats) {
    EXPECT_EQ("OK", client.CallDaemon("ActivateLogJob", {std::string(format.name), 0u}));
  }
}

// dlfdump's output for a file, in UTC so that both readers print the same times.
std::string Dump(const std::string& dlfdump, const std::vector<std::string>& args, const std::string& file) {
  std::vector<std::string> argv{dlfdump, "--utc"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file);
  Process process(argv);
  EXPECT_EQ(0, process.Wait(std::chrono::seconds(30))) << dlfdump << " " << file << "\n" << process.Stderr();
  return process.Stdout();
}

// The "values" object of each JSON dataset line.
std::vector<std::string> ValuesOf(const std::string& json) {
  std::vector<std::string> values;
  std::istringstream lines(json);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("\"values\":");
    values.push_back(at == std::string::npos ? line : line.substr(at));
  }
  return values;
}

// Whether a "values" object holds value, as a number or as a string.
bool HasValue(const std::string& values, const std::string& value) {
  for (const std::string& form : {":" + value, ":\"" + value + "\""}) {
    for (size_t at = values.find(form); at != std::string::npos; at = values.find(form, at + 1)) {
      const char next = values[at + form.size()];
      if (next == ',' || next == '}') return true;
    }
  }
  return false;
}

// Each dataset record's bytes, the time stamp blanked.
std::vector<std::string> RecordsOf(const std::string& file, size_t stampBytes) {
  const std::string bytes = ReadText(file);
  DlfContent content = ReadDlf(bytes);
  std::vector<std::string> records;
  if (content.segments.size() != 1) return records;
  const std::vector<DlfDataset>& datasets = content.segments[0].datasets;
  for (size_t i = 0; i < datasets.size(); ++i) {
    const size_t end = i + 1 < datasets.size() ? datasets[i + 1].offset : bytes.size();
    std::string record = bytes.substr(datasets[i].offset, end - datasets[i].offset);
    if (record.size() >= 6 + stampBytes) record.replace(6, stampBytes, stampBytes, '\0');
    records.push_back(record);
  }
  return records;
}

TEST(ByteOrder, HostAndTargetWriteAndReadTheSameFiles) {
  if (ProgramEmulator().empty()) {
    GTEST_SKIP() << "no target programs: run with KMARD_PROGRAM_DIR set to the target build's programs and "
                    "KMARD_PROGRAM_EMULATOR to its emulator (make test-ppc)";
  }
  const std::vector<std::string> readers = {HostProgramDir() + "/dlfdump", ProgramPath("dlfdump")};
  TempDir host;
  TempDir target;
  ASSERT_NO_FATAL_FAILURE(RunJobs(HostProgramDir(), host));
  ASSERT_NO_FATAL_FAILURE(RunJobs(ProgramDir(), target));

  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string name = "dlf/" + std::string(format.name) + ".dlf";
    std::vector<std::vector<std::string>> values;
    for (const std::string& file : {host / name, target / name}) {
      // Either reader gives the same datasets and headers, whichever byte order wrote the file.
      const std::string json = Dump(readers[0], {"--json"}, file);
      EXPECT_EQ(json, Dump(readers[1], {"--json"}, file)) << file;
      EXPECT_EQ(Dump(readers[0], {"--header", "--json"}, file), Dump(readers[1], {"--header", "--json"}, file));
      values.push_back(ValuesOf(json));
      ASSERT_GE(values.back().size(), kDatasets) << json;
    }
    // Constant samples: every dataset of both runs carries the same values.
    for (const std::vector<std::string>& run : values) {
      const auto other = std::find_if(run.begin(), run.end(), [&](const std::string& v) { return v != values[0][0]; });
      EXPECT_TRUE(other == run.end()) << "first dataset of the host's run: " << values[0][0]
                                      << "\ndiffering: " << *other;
    }
    for (const char* value : {"200", "-100", "4660", "-4660", "305419896", "-305419896", "-1234.5", "BE-LE"}) {
      EXPECT_TRUE(HasValue(values[0][0], value)) << value << " in " << values[0][0];
    }

    if (format.stampBytes == 0) continue;
    const std::vector<std::string> hostRecords = RecordsOf(host / name, format.stampBytes);
    const std::vector<std::string> targetRecords = RecordsOf(target / name, format.stampBytes);
    ASSERT_GE(hostRecords.size(), kDatasets);
    ASSERT_GE(targetRecords.size(), kDatasets);
    for (size_t i = 0; i < kDatasets; ++i) EXPECT_EQ(hostRecords[i], targetRecords[i]) << "record " << i;
  }
}

}  // namespace
}  // namespace kmard::test
