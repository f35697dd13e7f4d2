/*
 * Checks the list file reader and loader against small list texts: the header pass's section
 * count, segment size and NUMOFVARS through ms32_ReadVarListHeader, the descriptors
 * ms32_LoadVarList leaves for well-formed and broken files, the attachment to the segment that the
 * fixture's AddList returns, key clashes with another program's System V objects, and
 * DescribeVarListFromFile with no segment at all. Each load test builds its catalogue with
 * gs32_datapool_init and then gs32_datapool_init_lists before it loads list 0 of pool 0, and ends
 * with ReleaseCatalog. Parameterised cases print and name themselves by their name field.
 */
#include "datapool/list_file.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "datapool/catalog.h"
#include "datapool/shm_fixture.h"

namespace kmard {
namespace {

// Three 4-byte variables at 0, 4 and 8: a well-formed list.
const char* const kThreeVars =
    "NUMOFVARS=3\nDESCRIPTION=engine values\nCREATING_PRGM=rumbad\n"
    "[VARIABLE0]\nNAME=speed\nADDRESS=0\nSIZE=4\nTYPE=UINT32\nUNIT=rpm\nCOMMENT=shaft speed\n"
    "[VARIABLE1]\r\nNAME=temp\r\nADDRESS=4\r\nSIZE=4\r\nTYPE=FLOAT32\r\nUNIT=degC\r\nCOMMENT=oil\r\n"
    "[VARIABLE2]\nNAME=gear\nADDRESS=8\nSIZE=4\nTYPE=SINT32\n";

struct HeaderCase {
  const char* name;
  std::string text;
  int32_t result;       // sections, or the error
  int32_t segmentSize;  // checked when result >= 0
  // 77 is the value the test puts in before the call, so a case expecting 77 shows that the file
  // had no NUMOFVARS line.
  int32_t numOfVars;    // 77 when the key is absent
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class ListHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ListHeader, CountsSectionsAndComputesTheSegmentSize) {
  const HeaderCase& c = GetParam();
  test::DatapoolTree tree;
  tree.AddFile("l.dpl", c.text);
  // A failing header pass writes -1, its end marker, into segmentSize, and a file that does not
  // open leaves -99, so only successful cases compare it.
  int32_t segmentSize = -99;
  int32_t numOfVars = 77;
  std::string description = "kept";
  std::string program = "kept";
  EXPECT_EQ(c.result,
            ms32_ReadVarListHeader(tree.Path("l.dpl").c_str(), &segmentSize, &numOfVars, &description, &program));
  if (c.result >= 0) {
    EXPECT_EQ(c.segmentSize, segmentSize);
  }
  EXPECT_EQ(c.numOfVars, numOfVars);
}

// Traces: WellFormed ends at 8+4=12. SizeBeforeAddress ignores SIZE=4 while the end is -1, then
// ADDRESS=100 gives 100. A trailing section line, or a last section with no ADDRESS, leaves the
// end at -1, which gives -5. NUMOFVARS=x overwrites the earlier 1 with -1. Keys indented by a
// space are not read, so ADDRESS=2 plus SIZE=+2 gives 4. "[VARIABLEfoo" counts as a section,
// giving 1+1=2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListHeader,
    testing::Values(
        HeaderCase{"WellFormed", kThreeVars, 3, 12, 3},
        HeaderCase{"LastSectionWithoutAddress", "NUMOFVARS=2\n[VARIABLE]\nADDRESS=0\nSIZE=4\n[VARIABLE]\nSIZE=4\n", -5,
                   0, 2},
        HeaderCase{"SizeBeforeAddressCountsTheAddressOnly",
                   "[VARIABLE0]\nADDRESS=0\nSIZE=4\n[VARIABLE1]\nSIZE=4\nADDRESS=100\n", 2, 100, 77},
        HeaderCase{"EndsWithASectionLine", "[VARIABLE0]\nADDRESS=0\nSIZE=4\n[VARIABLE1]\n", -5, 0, 77},
        HeaderCase{"UnreadableCountAndLastOccurrence", "NUMOFVARS=1\nNUMOFVARS=x\n", 0, 0, -1},
        HeaderCase{"KeysOnlyAtLineStart", " NUMOFVARS=5\n[VARIABLE]\n ADDRESS=3\nADDRESS=2\nSIZE=+2\n", 1, 4, 77},
        HeaderCase{"AnySectionEnding", "[VARIABLEfoo\nADDRESS=0\nSIZE=1\n[VARIABLE7]\nADDRESS=1\nSIZE=1\n", 2, 2, 77}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(ListHeader, RefusesMissingArgumentsAndFiles) {
  int32_t size = 0, count = 0;
  std::string text;
  EXPECT_EQ(-1, ms32_ReadVarListHeader(nullptr, &size, &count, &text, &text));
  EXPECT_EQ(-1, ms32_ReadVarListHeader("/x", &size, nullptr, &text, &text));
  // -1 comes from the argument check before any open; -5 comes from a file that does not open.
  EXPECT_EQ(-5, ms32_ReadVarListHeader("/nonexistent/l.dpl", &size, &count, &text, &text));
}

// ReadListToken keeps the first token, so "two words" gives "two". An empty CREATING_PRGM= is
// still a key that is present, so it overwrites "kept". With no sections the end stays 0, so the
// result is 0, not -5.
TEST(ListHeader, TextValuesAreFirstTokens) {
  test::DatapoolTree tree;
  tree.AddFile("l.dpl", "DESCRIPTION=two words\nCREATING_PRGM=\n");
  int32_t size = 0, count = 0;
  std::string description, program = "kept";
  EXPECT_EQ(0, ms32_ReadVarListHeader(tree.Path("l.dpl").c_str(), &size, &count, &description, &program));
  EXPECT_EQ("two", description);
  EXPECT_EQ("", program);
}

// What a load leaves: its status and, per descriptor, name, type id and comment.
struct LoadedVar {
  std::string name;
  int32_t typeId;
  std::string comment;
};

struct LoadCase {
  const char* name;
  std::string text;
  int32_t status;
  int32_t varCount;
  std::vector<LoadedVar> vars;  // expected descriptors, in order
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadList : public testing::TestWithParam<LoadCase> {
 protected:
  // TearDown releases the catalogue even when an ASSERT ends the test early.
  void TearDown() override { ReleaseCatalog(catalog); }
  DatapoolCatalog catalog;
};

TEST_P(LoadList, FillsTheDescriptorsItCan) {
  const LoadCase& c = GetParam();
  test::DatapoolTree tree;
  tree.AddFolder("pool");
  // The segment is 64 bytes, so every ADDRESS+SIZE in these cases must stay at or below 64.
  tree.AddList("pool", "list", c.text, 64);
  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  ASSERT_EQ(0, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));
  // The build ignores the load's status; loading again gives it.
  EXPECT_EQ(c.status, ms32_LoadVarList(catalog, 0, 0, tree.base().c_str()));
  const VarListEntry& list = catalog.pools[0].lists[0];
  // varCount is set to the section count before any section is stored, so a failing section still
  // leaves the full count, with the later descriptors zero.
  EXPECT_EQ(c.varCount, list.varCount);
  ASSERT_LE(c.vars.size(), list.vars.size());
  for (size_t i = 0; i < c.vars.size(); ++i) {
    EXPECT_EQ(c.vars[i].name, list.vars[i].name) << i;
    EXPECT_EQ(c.vars[i].typeId, list.vars[i].typeId) << i;
    EXPECT_EQ(c.vars[i].comment, list.vars[i].comment) << i;
  }
}

// 70 characters is longer than the 64-byte descriptor fields, which keep 63 characters and a NUL.
const std::string kLongName(70, 'n');

// A header count that differs or is missing gives -8 with no descriptors. A missing TYPE in
// section 1 gives -10 and leaves sections 1 and 2 zero, although section 2 is valid. Lines before
// the first section line belong to no section. A 62+4=66 end past the 64-byte segment fails
// section 0, so section 1 is never stored. Comments keep their first token, so "shaft speed" gives
// "shaft".
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadList,
    testing::Values(
        LoadCase{"WellFormed", kThreeVars, 0, 3, {{"speed", 5, "shaft"}, {"temp", 7, "oil"}, {"gear", 6, ""}}},
        LoadCase{"HeaderCountDiffers",
                 "NUMOFVARS=3\n[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=1\nTYPE=UINT8\n"
                 "[VARIABLE1]\nNAME=b\nADDRESS=1\nSIZE=1\nTYPE=UINT8\n",
                 -8,
                 0,
                 {}},
        LoadCase{"NoHeaderCount", "[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=1\nTYPE=UINT8\n", -8, 0, {}},
        LoadCase{"LastSectionWithoutAddress",
                 "NUMOFVARS=2\n[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=1\nTYPE=UINT8\n[VARIABLE1]\nNAME=b\nSIZE=1\n"
                 "TYPE=UINT8\n",
                 -8,
                 0,
                 {}},
        LoadCase{"SectionWithoutType",
                 "NUMOFVARS=3\n[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=1\nTYPE=UINT8\n"
                 "[VARIABLE1]\nNAME=b\nADDRESS=1\nSIZE=1\n[VARIABLE2]\nNAME=c\nADDRESS=2\nSIZE=1\nTYPE=UINT8\n",
                 -10,
                 3,
                 {{"a", 1, ""}, {"", 0, ""}, {"", 0, ""}}},
        LoadCase{"TypeAndSizeDisagree",
                 "NUMOFVARS=1\n[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=2\nTYPE=UINT8\n",
                 0,
                 1,
                 {{"a", 0, ""}}},
        LoadCase{"EndsWithASectionLine",
                 "NUMOFVARS=2\n[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=1\nTYPE=UINT8\n[VARIABLE1]\n",
                 -8,
                 0,
                 {}},
        LoadCase{"LinesBeforeTheFirstSectionAreNoVariable",
                 "NAME=x\nTYPE=UINT8\nNUMOFVARS=1\n[VARIABLE9]\nNAME=a\nADDRESS=3\nSIZE=1\nTYPE=SINT8\n",
                 0,
                 1,
                 {{"a", 2, ""}}},
        LoadCase{"LongValuesAreCut",
                 "NUMOFVARS=1\n[VARIABLE0]\nNAME=" + kLongName +
                     "\nADDRESS=0\nSIZE=4\nTYPE=AOBYTE\nCOMMENT=" + kLongName + " more\n",
                 0,
                 1,
                 {{std::string(63, 'n'), 8, std::string(63, 'n')}}},
        // Beyond the 64-byte segment the test creates: never readable.
        LoadCase{"VariableOutsideTheSegment",
                 "NUMOFVARS=2\n[VARIABLE0]\nNAME=a\nADDRESS=62\nSIZE=4\nTYPE=UINT32\n"
                 "[VARIABLE1]\nNAME=b\nADDRESS=0\nSIZE=4\nTYPE=UINT32\n",
                 -10,
                 2,
                 {{"", 0, ""}, {"", 0, ""}}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(LoadListSegments, NeedsTheDataServiceSegmentAndValidIndices) {
  DatapoolCatalog catalog;
  test::DatapoolTree tree;
  tree.AddFolder("pool");
  // The file is there, the segment is not.
  tree.AddList("pool", "list", "NUMOFVARS=1\n[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=1\nTYPE=UINT8\n", 0);
  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  ASSERT_EQ(0, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));
  // With segment size 0 no segment exists, so shmget without IPC_CREAT fails and the load returns
  // -8. segmentId was reset to -1 before that call.
  EXPECT_EQ(-8, ms32_LoadVarList(catalog, 0, 0, tree.base().c_str()));
  const VarListEntry& list = catalog.pools[0].lists[0];
  // Descriptors are read only after a successful attach, so none are filled.
  EXPECT_EQ(0, list.varCount);
  EXPECT_EQ(-1, list.segmentId);
  EXPECT_EQ(nullptr, list.segment);
  // Pool 1 and list 1 are each one past the single pool and the single list.
  for (auto indices : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
    EXPECT_EQ(-5, ms32_LoadVarList(catalog, indices.first, indices.second, tree.base().c_str()));
  }
  ReleaseCatalog(catalog);
  // The released catalogue is expected to hold no pools, so even 0/0 lies outside it.
  EXPECT_EQ(-5, ms32_LoadVarList(catalog, 0, 0, tree.base().c_str()));
}

TEST(LoadListSegments, DescriptorsPointIntoTheSegment) {
  DatapoolCatalog catalog;
  test::DatapoolTree tree;
  tree.AddFolder("pool");
  // AddList returns the fixture's own attachment of the segment, which is separate from the one
  // the loader makes.
  uint8_t* segment = tree.AddList("pool", "list", kThreeVars, 12);
  ASSERT_NE(nullptr, segment);
  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  ASSERT_EQ(0, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));
  const VarListEntry& list = catalog.pools[0].lists[0];
  ASSERT_EQ(3, list.varCount);
  // A semaphore id of at least zero shows that ms32_SemOpen found or made the set under the list's
  // key.
  EXPECT_GE(list.semaphoreId, 0);
  const VarDescriptor& temp = list.vars[1];
  EXPECT_STREQ("FLOAT32", temp.typeText);
  EXPECT_STREQ("degC", temp.unit);
  EXPECT_EQ(4, temp.offset);
  EXPECT_EQ(4, temp.size);
  // data is segment plus the ADDRESS of 4 from the file.
  EXPECT_EQ(list.segment + 4, temp.data);
  // The same bytes through both attachments.
  const float value = 21.5f;
  memcpy(segment + 4, &value, sizeof value);
  float seen = 0;
  memcpy(&seen, temp.data, sizeof seen);
  EXPECT_EQ(value, seen);
  ReleaseCatalog(catalog);
}

// Another program's objects at the key a list file has when the fixture comes
// to it: the fixture leaves them as they are and the list gets a key of its own,
// under which the loader finds the fixture's segment.
struct ForeignCase {
  const char* name;
  bool segment, semaphores;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignKey : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignKey, StaysAndTheListMovesToAFreeKey) {
  const ForeignCase& c = GetParam();
  test::DatapoolTree tree;
  tree.AddFolder("pool");
  // A plain file comes first so that its ftok key can be taken, and blocked with IPC_EXCL, before
  // the fixture makes the list.
  tree.AddFile("pool/list.dpl", kThreeVars);
  const key_t taken = ftok(tree.Path("pool/list.dpl").c_str(), kListKeyProjectId);
  ASSERT_NE(-1, taken);
  // IPC_EXCL makes creation fail if the key is already in use, which the assertion message
  // reports.
  const int foreignShm = c.segment ? shmget(taken, 64, IPC_CREAT | IPC_EXCL | 0600) : -1;
  const int foreignSem = c.semaphores ? semget(taken, 2, IPC_CREAT | IPC_EXCL | 0600) : -1;
  if (c.segment) {
    ASSERT_GE(foreignShm, 0) << "key 0x" << std::hex << taken << " already in use";
  }
  if (c.semaphores) {
    ASSERT_GE(foreignSem, 0) << "key 0x" << std::hex << taken << " already in use";
  }
  {
    DatapoolCatalog catalog;
    uint8_t* segment = tree.AddList("pool", "list", kThreeVars, 12);
    ASSERT_NE(nullptr, segment);
    // The list's key comes from its inode and device, as ListKeyOf shows, so a different key shows
    // that the file is now another inode.
    EXPECT_NE(taken, ftok(tree.Path("pool/list.dpl").c_str(), kListKeyProjectId));
    ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
    ASSERT_EQ(0, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));
    ASSERT_EQ(1u, catalog.pools[0].lists.size()) << "only the list file is a list";
    const VarListEntry& list = catalog.pools[0].lists[0];
    const uint32_t value = 4711;
    memcpy(segment, &value, sizeof value);
    uint32_t seen = 0;
    memcpy(&seen, list.vars[0].data, sizeof seen);
    EXPECT_EQ(value, seen);
    // The loader opened its semaphore set under the list's new key, not the set blocking the old
    // one.
    EXPECT_NE(foreignSem, list.semaphoreId);
    ReleaseCatalog(catalog);
  }
  // The foreign objects are still there, unchanged in size.
  struct shmid_ds shmInfo;
  // The foreign objects are removed by hand, because nothing else in the test owns them.
  if (c.segment) {
    ASSERT_EQ(0, shmctl(foreignShm, IPC_STAT, &shmInfo));
    EXPECT_EQ(64u, shmInfo.shm_segsz);
    shmctl(foreignShm, IPC_RMID, nullptr);
  }
  if (c.semaphores) {
    struct semid_ds semInfo;
    // Linux leaves union semun to the caller, so semctl's IPC_STAT argument is declared locally.
    union {
      int value;
      struct semid_ds* buf;
    } arg;
    arg.buf = &semInfo;
    ASSERT_EQ(0, semctl(foreignSem, 0, IPC_STAT, arg));
    EXPECT_EQ(2u, semInfo.sem_nsems);
    semctl(foreignSem, 0, IPC_RMID);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignKey,
                         testing::Values(ForeignCase{"Segment", true, false}, ForeignCase{"SemaphoreSet", false, true},
                                         ForeignCase{"Both", true, true}),
                         [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

TEST(DescribeListFromFile, FillsDescriptorsWithoutASegment) {
  DatapoolCatalog catalog;
  test::DatapoolTree tree;
  tree.AddFolder("pool");
  tree.AddList("pool", "list", kThreeVars, 0);
  // "bad" claims 2 variables but has 1 section, so its header check fails.
  tree.AddList("pool", "bad", "NUMOFVARS=2\n[VARIABLE0]\nNAME=a\nADDRESS=0\nSIZE=1\nTYPE=UINT8\n", 0);
  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  ASSERT_EQ(0, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));
  // Folder listing order is not fixed, so the good list's index is looked up by name.
  const int32_t good = gs32_datapool_get_list_index(catalog, 0, "list") == 0 ? 0 : 1;
  EXPECT_EQ(0, DescribeVarListFromFile(catalog, 0, good, tree.base().c_str()));
  EXPECT_EQ(-8, DescribeVarListFromFile(catalog, 0, 1 - good, tree.base().c_str()));
  // Only two lists exist, so index 2 is outside the datapool.
  EXPECT_EQ(-5, DescribeVarListFromFile(catalog, 0, 2, tree.base().c_str()));
  EXPECT_EQ(2, gs32_datapool_get_var_index(catalog, 0, good, "gear"));
  VarDescriptor gear;
  ASSERT_EQ(0, gs32_datapool_get_var_info(catalog, 0, good, 2, &gear));
  EXPECT_EQ(6, gear.typeId);
  EXPECT_EQ(4, gear.size);
  // No segment is attached, so StoreSection leaves every data pointer null.
  EXPECT_EQ(nullptr, gear.data);
  EXPECT_EQ(nullptr, catalog.pools[0].lists[good].segment);
  // The failed header check returns before any descriptor is read, leaving the bad list's count at
  // 0.
  EXPECT_EQ(0, catalog.pools[0].lists[1 - good].varCount);
  ReleaseCatalog(catalog);
}

}  // namespace
}  // namespace kmard
