// The data service client against the stand-in data service, and the agreement
// between the datapools the stand-in keeps and what kmard's reader finds in them.
#include "bus/data_service.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/logger.h"
#include "datapool/catalog.h"
#include "datapool/list_file.h"
#include "datapool_description.h"
#include "support/bus_client.h"
#include "support/standins.h"

namespace kmard::test {
namespace {

// One base-path request case. It gives the buffer capacity handed to the call and the expected
// status. It also gives the buffer content afterwards, with "@unchanged" and "@errorText" as
// further markers, and the expected tail of the log line, where empty means nothing may be logged.
struct PathCase {
  const char* name;
  std::vector<std::string> serviceArgs;  // added to rumbad-standin's; none: no service
  bool service;
  uint32_t capacity;
  int32_t status;
  std::string path;  // "@base" for the stand-in's base path
  std::string logLine;
};

// Lets gtest print a failing case by its name rather than by its raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class BasePathRequest : public testing::TestWithParam<PathCase> {
 protected:
  Logger log_;
};

TEST_P(BasePathRequest, GivesTheStatusAndLogLineOfTheAnswer) {
  const PathCase& c = GetParam();
  PrivateBus bus;
  TempDir dir;
  WriteText(dir / "pools.txt", "pool p\nlist l\nvar v UINT8 1 0 - const:1\n");
  std::unique_ptr<DataServiceStandIn> service;
  if (c.service) {
    service = std::make_unique<DataServiceStandIn>(bus, dir / "pools.txt", dir / "base", c.serviceArgs);
    ASSERT_TRUE(service->WaitReady());
  }
  ASSERT_TRUE(log_.OpenFile(dir / "kmard.log"));
  BusClient client(bus.address());
  // The buffer is prefilled with capacity − 1 'x' plus a terminator, so a call that writes nothing
  // is visible. With capacity 256 that is 255 'x' and a NUL, filling all 256 bytes.
  const std::string before(c.capacity - 1, 'x');
  std::vector<char> path(before.begin(), before.end());
  path.push_back('\0');
  // From the table: 0 when a path was copied, -8 for an answer beginning with ERROR, and -9 when
  // the answer is not a string.
  EXPECT_EQ(c.status, ms32_ReqDLPoolBasePath(path.data(), c.capacity, client.connection(), log_));
  // With no service running, the bus's own error text lands in the buffer. The test only checks
  // that this text names the unreachable service.
  if (c.path == "@errorText") {
    EXPECT_NE(std::string::npos, std::string(path.data()).find("kyr.vel.rumbad")) << path.data();
  } else {
    const std::string expected = c.path == "@base" ? dir / "base" : c.path == "@unchanged" ? before : c.path;
    EXPECT_EQ(expected, path.data());
  }
  const std::string log = ReadText(dir / "kmard.log");
  // Each logged line is prefixed with the test process's pid, as the reader runs in this process.
  if (c.logLine.empty()) {
    EXPECT_EQ("", log);
  } else {
    EXPECT_NE(std::string::npos, log.find(std::to_string(getpid()) + ": ms32_ReqDLPoolBasePath: " + c.logLine)) << log;
  }
}

// The path is 600 characters, longer than any capacity used. The "longPathIsCut" row keeps 511 of
// them plus the terminator in a 512-byte buffer.
const std::string kLongPath = "/" + std::string(599, 'p');

INSTANTIATE_TEST_SUITE_P(
    Answers, BasePathRequest,
    testing::Values(
        PathCase{"basePath", {}, true, 256, 0, "@base", ""},
        PathCase{"longPathIsCut", {"--answer", kLongPath}, true, 512, 0, kLongPath.substr(0, 511), ""},
        PathCase{"errorText", {"--answer", "ERROR: datapools not ready"}, true, 256, -8, "@unchanged", ""},
        PathCase{"bareError", {"--answer", "ERROR"}, true, 256, -8, "@unchanged", ""},
        PathCase{"integer", {"--answer-number", "7"}, true, 256, -9, "@unchanged", "reply is no string argument error"},
        // The bus's error reply carries a text, which is taken as the path.
        PathCase{"noService", {}, false, 512, 0, "@errorText", ""}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The datapools of description as kmard finds them through the stand-in data service.
class Agreement : public testing::Test {
 protected:
  // Releasing here also covers a test that stopped midway. One test releases explicitly as well,
  // so the release has to cope with a catalogue that was already released.
  void TearDown() override { ReleaseCatalog(catalog); }

  void BuildCatalogue(std::unique_ptr<DataServiceStandIn>& service, const std::string& description,
                      const std::vector<std::string>& args = {}) {
    service = std::make_unique<DataServiceStandIn>(bus, description, dir / "base", args);
    ASSERT_TRUE(service->WaitReady());
    BusClient client(bus.address());
    char base[256];
    Logger log;
    ASSERT_EQ(0, ms32_ReqDLPoolBasePath(base, sizeof base, client.connection(), log));
    ASSERT_EQ(0, gs32_datapool_init(catalog, base));
    for (int32_t i = 0; i < gs32_datapool_get_pool_count(catalog); ++i)
      ASSERT_EQ(0, gs32_datapool_init_lists(catalog, i, base));
  }

  // The indices start at -1; the tests treat a negative variable index as not found.
  struct Indices {
    int32_t pool = -1, list = -1, var = -1;
  };
  // Each lookup uses the index returned by the one before it: pool, then list, then variable.
  Indices Find(const std::string& pool, const std::string& list, const std::string& var) {
    Indices i;
    i.pool = gs32_datapool_get_pool_index(catalog, pool.c_str());
    i.list = gs32_datapool_get_list_index(catalog, i.pool, list.c_str());
    i.var = gs32_datapool_get_var_index(catalog, i.pool, i.list, var.c_str());
    return i;
  }

  PrivateBus bus;
  TempDir dir;
  DatapoolCatalog catalog;
};

template <typename T>
std::vector<uint8_t> Bytes(T value) {
  // Copies the value's in-memory bytes, in host byte order.
  std::vector<uint8_t> bytes(sizeof value);
  memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// A number's bytes as the stand-in stores them: in its own byte order.
std::vector<uint8_t> AsStored(std::vector<uint8_t> bytes, int32_t typeId) {
  // The type ids 3 to 7 are the multi-byte numbers: 16- and 32-bit integers and the 32-bit float.
  // Single bytes (1, 2), byte arrays (8) and strings (9) keep their order. For example, the bytes
  // of uint16 54321 are reversed when ProgramsSwapBytes() says so.
  const bool number = typeId >= 3 && typeId <= 7;
  if (number && ProgramsSwapBytes()) std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

TEST_F(Agreement, EveryTypeReadsBackAsWritten) {
  // Columns are name, type, size, offset, unit and initial value. Offsets are packed back to back,
  // e.g. raw takes 3 bytes at 20 so txt starts at 23. The second pool reuses the names "one" and
  // "u8" to show that lookups stay within their own pool.
  WriteText(dir / "pools.txt",
            "pool alpha\nlist one\n"
            "var u8  UINT8   1 0  -  const:200     eight bits\n"
            "var s8  SINT8   1 1  -  const:-5\n"
            "var u16 UINT16  2 2  mV const:54321\n"
            "var s16 SINT16  2 4  -  const:-1234\n"
            "var u32 UINT32  4 8  -  const:4000000000\n"
            "var s32 SINT32  4 12 -  const:-70000\n"
            "var f32 FLOAT32 4 16 -  const:-2.5\n"
            "var raw AOBYTE  3 20 -  const:0AFF01\n"
            "var txt STRING  8 23 -  const:abc\n"
            "pool beta\nlist one\nvar u8 UINT8 1 0 - const:7\n");
  std::unique_ptr<DataServiceStandIn> service;
  BuildCatalogue(service, dir / "pools.txt", {"--interval", "0"});
  const struct {
    const char* pool;
    const char* var;
    int32_t typeId;
    std::vector<uint8_t> bytes;
  } expected[] = {
      {"alpha", "u8", 1, Bytes(uint8_t{200})},
      {"alpha", "s8", 2, Bytes(int8_t{-5})},
      {"alpha", "u16", 3, Bytes(uint16_t{54321})},
      {"alpha", "s16", 4, Bytes(int16_t{-1234})},
      {"alpha", "u32", 5, Bytes(uint32_t{4000000000u})},
      {"alpha", "s32", 6, Bytes(int32_t{-70000})},
      {"alpha", "f32", 7, Bytes(-2.5f)},
      {"alpha", "raw", 8, {0x0A, 0xFF, 0x01}},
      {"alpha", "txt", 9, {'a', 'b', 'c', 0, 0, 0, 0, 0}},
      {"beta", "u8", 1, Bytes(uint8_t{7})},
  };
  for (const auto& e : expected) {
    const Indices i = Find(e.pool, "one", e.var);
    ASSERT_GE(i.var, 0) << e.pool << "/" << e.var;
    VarDescriptor info;
    ASSERT_EQ(0, gs32_datapool_get_var_info(catalog, i.pool, i.list, i.var, &info));
    EXPECT_EQ(e.typeId, info.typeId) << e.var;
    std::vector<uint8_t> value(e.bytes.size());
    ASSERT_EQ(0, gs32_datapool_read_var(catalog, i.pool, i.list, i.var, value.data(), value.size()));
    EXPECT_EQ(AsStored(e.bytes, e.typeId), value) << e.var;
  }
  // The unit column is read back as well; "mV" is the only unit in the description.
  VarDescriptor info;
  const Indices u16 = Find("alpha", "one", "u16");
  ASSERT_EQ(0, gs32_datapool_get_var_info(catalog, u16.pool, u16.list, u16.var, &info));
  EXPECT_STREQ("mV", info.unit);
}

TEST_F(Agreement, ExampleDescriptionIsFoundWholeAndLeftNothingBehind) {
  const std::string example = std::string(KMARD_SOURCE_DIR) + "/tools/example-datapool.txt";
  std::vector<standin::PoolDescription> pools;
  std::string error;
  ASSERT_TRUE(standin::ReadDescription(example, pools, error)) << error;
  std::unique_ptr<DataServiceStandIn> service;
  BuildCatalogue(service, example, {"--interval", "0"});
  ASSERT_EQ(static_cast<int32_t>(pools.size()), gs32_datapool_get_pool_count(catalog));
  std::vector<std::string> listFiles;
  for (const standin::PoolDescription& pool : pools) {
    for (const standin::ListDescription& list : pool.lists) {
      listFiles.push_back(ListFilePath((dir / "base").c_str(), pool.name.c_str(), list.name.c_str()));
      for (const standin::VariableDescription& var : list.vars) {
        const Indices i = Find(pool.name, list.name, var.name);
        ASSERT_GE(i.var, 0) << var.name;
        std::vector<uint8_t> written(var.size), read(var.size);
        standin::EncodeValue(var, 0, 0, written.data());
        ASSERT_EQ(0, gs32_datapool_read_var(catalog, i.pool, i.list, i.var, read.data(), read.size()));
        EXPECT_EQ(AsStored(written, var.typeId), read) << var.name;
      }
    }
  }
  ReleaseCatalog(catalog);
  EXPECT_EQ(0, service->Stop());
  for (const std::string& path : listFiles) {
    // shmget with size 0 and no flags only looks up the key made by ftok from the list file path.
    // -1 with ENOENT means no segment with that key remains.
    EXPECT_EQ(-1, shmget(ftok(path.c_str(), kListKeyProjectId), 0, 0)) << path;
    EXPECT_EQ(ENOENT, errno);
  }
}

TEST_F(Agreement, ValuesChangeUnderTheReader) {
  // A ramp value with a 20 ms interval must, within WaitFor's limit, read back different from the
  // first read.
  WriteText(dir / "pools.txt", "pool p\nlist l\nvar count UINT32 4 0 - ramp:0:1\n");
  std::unique_ptr<DataServiceStandIn> service;
  BuildCatalogue(service, dir / "pools.txt", {"--interval", "20"});
  const Indices i = Find("p", "l", "count");
  uint32_t first = 0, later = 0;
  ASSERT_EQ(0, gs32_datapool_read_var(catalog, i.pool, i.list, i.var, &first, 4));
  EXPECT_TRUE(WaitFor([&] {
    // The read's status is ignored inside the wait; only a changed value ends it.
    gs32_datapool_read_var(catalog, i.pool, i.list, i.var, &later, 4);
    return later != first;
  }));
}

}  // namespace
}  // namespace kmard::test
