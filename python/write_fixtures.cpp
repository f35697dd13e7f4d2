// Writes the reader test's DLF files with the logger's own header and dataset
// writers: one file per format (1 Std, 2 QV7, 3 csv, 4 Z2E, 5 QV9) named
// <folder>/<format>.dlf, each with three datasets of nine variables of every
// type, then a restart (a further header) and one more dataset.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "common/logger.h"
#include "datapool/records.h"
#include "logformat/dataset_writer.h"
#include "logformat/dlf_stream.h"
#include "logformat/log_header.h"
#include "logformat/test_job.h"

namespace kmard {
namespace {

using test::SetText;
using test::SetValue;

// Builds one catalog variable from name, type text, size and unit; the {} initialisation zeroes
// every other field and the unused bytes of each text.
VarDescriptor Descriptor(const char* name, const char* type, int32_t size, const char* unit) {
  VarDescriptor d{};
  strcpy(d.name, name);
  strcpy(d.typeText, type);
  d.size = size;
  strcpy(d.unit, unit);
  return d;
}

// Datapool "engine" with the lists "fast" and "slow".
DatapoolCatalog Catalog() {
  DatapoolCatalog catalog;
  catalog.pools.resize(1);
  catalog.poolCount = 1;
  DatapoolEntry& engine = catalog.pools[0];
  strcpy(engine.name, "engine");
  engine.lists.resize(2);
  engine.listCount = 2;
  strcpy(engine.lists[0].name, "fast");
  engine.lists[0].vars = {Descriptor("rpm", "UINT16", 2, "rpm"), Descriptor("gear", "SINT8", 1, ""),
                          Descriptor("flags", "UINT8", 1, ""), Descriptor("level", "SINT16", 2, "mm")};
  strcpy(engine.lists[1].name, "slow");
  engine.lists[1].vars = {Descriptor("temp", "FLOAT", 4, "C"), Descriptor("label", "STRING", 16, ""),
                          Descriptor("count", "UINT32", 4, ""), Descriptor("offset", "SINT32", 4, "mm"),
                          Descriptor("raw", "AOBYTE", 4, "")};
  // Each list's varCount is taken from its vector, giving 4 for "fast" and 5 for "slow".
  for (VarListEntry& list : engine.lists) list.varCount = static_cast<int32_t>(list.vars.size());
  return catalog;
}

// A job's variable indexes follow this order; SetValue and SetText below use them (0 rpm through 8
// raw). The last two numbers of each entry match the variable's list in Catalog (0 fast, 1 slow)
// and its place in that list.
const std::vector<test::VariableDescription> kEngineJob = {
    {"rpm", kDataTypeUint16, 2, 0, 0, 0},    {"gear", kDataTypeSint8, 1, 0, 0, 1},
    {"label", kDataTypeString, 16, 0, 1, 1}, {"temp", kDataTypeFloat32, 4, 0, 1, 0},
    {"flags", kDataTypeUint8, 1, 0, 0, 2},   {"level", kDataTypeSint16, 2, 0, 0, 3},
    {"count", kDataTypeUint32, 4, 0, 1, 2},  {"offset", kDataTypeSint32, 4, 0, 1, 3},
    {"raw", kDataTypeAoByte, 4, 0, 1, 4},
};

bool WriteFile(const std::string& path, LogFormat format, const DatapoolCatalog& catalog, Logger& log) {
  LogJob job;
  DlfStream stream;
  stream.SetLog(&log);
  // Used for the first header and for the restart. It closes any open stream, rebuilds the job
  // from scratch and writes the header before reopening the file. It succeeds only when both the
  // header and the open succeed.
  auto start = [&] {
    stream.Close();
    test::MakeJob(job, format, 1u << 24, 1, kEngineJob);
    return WriteHeader(job, catalog, path.c_str(), log).outcome == HeaderOutcome::kWritten && stream.Open(path.c_str());
  };
  // True only when the dataset writer returns 0 and the flush succeeds. The argument is 1 for the
  // first dataset after each header and 0 for the two that follow.
  auto write = [&](uint8_t full) { return ms32_LogDatasetToFile(&job, &stream, full) == 0 && stream.Flush(); };
  if (!start()) return false;
  // The first dataset puts the integer variables at or near the ends of their ranges: 255, -32768,
  // 4294967295 and INT32_MIN.
  SetValue<uint16_t>(job, 0, 1200);
  SetValue<int8_t>(job, 1, -3);
  SetText(job, 2, "hi x");
  SetValue<float>(job, 3, 21.5f);
  SetValue<uint8_t>(job, 4, 255);
  SetValue<int16_t>(job, 5, -32768);
  SetValue<uint32_t>(job, 6, 4294967295u);
  SetValue<int32_t>(job, 7, INT32_MIN);
  // The raw bytes are set through SetText; they include bytes above 0x7f and a trailing space.
  SetText(job, 8, "\x01\xfe\x7f ");
  bool ok = write(1);
  // The second dataset changes only rpm and temp, and the third only label and offset.
  SetValue<uint16_t>(job, 0, 1300);
  SetValue<float>(job, 3, -0.25f);
  // Once a write fails, the && skips every later write and the restart.
  ok = ok && write(0);
  SetText(job, 2, "ok");
  SetValue<int32_t>(job, 7, 7);
  ok = ok && write(0);
  // The job restarts: a further header, then a full dataset.
  ok = ok && start();
  SetValue<uint16_t>(job, 0, 65535);
  SetValue<int8_t>(job, 1, 127);
  SetText(job, 2, "again");
  SetValue<float>(job, 3, 1e-3f);
  SetValue<uint8_t>(job, 4, 0);
  SetValue<int16_t>(job, 5, 32767);
  SetValue<uint32_t>(job, 6, 0);
  SetValue<int32_t>(job, 7, INT32_MAX);
  SetText(job, 8, "\x10\x20\x30\x40");
  ok = ok && write(1);
  // Close is the left operand, so the stream is closed even when an earlier step failed.
  return stream.Close() && ok;
}

}  // namespace
}  // namespace kmard

// Exits with 2 on a wrong argument count, 1 when the log or a file cannot be written, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: write_dlf_fixtures FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  kmard::Logger log;
  // The diagnostic log goes into the same folder, so the folder must already exist.
  if (!log.OpenFile(folder + "/diag.log")) return 1;
  const kmard::DatapoolCatalog catalog = kmard::Catalog();
  const kmard::LogFormat formats[] = {kmard::LogFormat::kAsciiStd, kmard::LogFormat::kAsciiQv7,
                                      kmard::LogFormat::kAsciiCsv, kmard::LogFormat::kZ2eBinary,
                                      kmard::LogFormat::kQv9Binary};
  // Files are named 1.dlf to 5.dlf by position in formats. The first failure stops the run and
  // leaves the earlier files in place.
  for (int i = 0; i < 5; ++i) {
    const std::string path = folder + "/" + std::to_string(i + 1) + ".dlf";
    if (!kmard::WriteFile(path, formats[i], catalog, log)) {
      fprintf(stderr, "write_dlf_fixtures: %s not written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
