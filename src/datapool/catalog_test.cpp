/*
 * Exercises the datapool catalogue against a temporary tree that test::DatapoolTree builds: folder
 * listing, list naming, exact-name lookups, value reads and the rebuild cache. Each Catalog test
 * builds with gs32_datapool_init, then fills each pool with gs32_datapool_init_lists or names its
 * lists with NameDatapoolLists. TearDown releases the catalogue, so tree.Attachments counts only
 * the segments the current test attached. Expected orders come from readdir listings rather than
 * sorted names, because the catalogue keeps the listing order. CatalogCache runs a build, a change
 * and a second build for each case, and compares the text from Describe with a fresh catalogue's
 * text.
 */
#include "datapool/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datapool/list_file.h"
#include "datapool/shm_fixture.h"

namespace kmard {
namespace {

// The lookups below accept a name of 63 characters, while name64 and name65 are expected to fail,
// so this is the longest usable name.
const std::string kName63(63, 'v');

// The list file text has one 4-byte UINT32 variable with unit V, so it fits the 4-byte segments
// that AddList is given for it.
std::string OneVar(const std::string& name, int address = 0) {
  return "NUMOFVARS=1\n[VARIABLE0]\nNAME=" + name + "\nADDRESS=" + std::to_string(address) +
         "\nSIZE=4\nTYPE=UINT32\nUNIT=V\n";
}

// The entries of folder that pass keep, in listing order.
std::vector<std::string> Listing(const std::string& folder, bool (*keep)(const std::string&)) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // readdir runs only on an opened folder, so a missing folder gives an empty vector instead of a
  // null dereference.
  while (const dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
    if (keep(e->d_name)) names.push_back(e->d_name);
  }
  if (dir != nullptr) closedir(dir);
  return names;
}

class Catalog : public testing::Test {
 protected:
  // Releasing after every test detaches the catalogue's segments, so the attachment counts of one
  // test do not carry into the next.
  void TearDown() override { ReleaseCatalog(catalog); }
  test::DatapoolTree tree;
  DatapoolCatalog catalog;
};

TEST_F(Catalog, FollowsTheListingOrderAndSkipsWhatIsNoDatapoolOrList) {
  // ".hidden", the plain file "plain" and the folder "alpha/d.dpl" are traps: hidden entries and
  // non-folders are no datapools, and a folder named like a list file is no list.
  for (const char* folder : {"gamma", "alpha", "beta", ".hidden", "alpha/d.dpl"}) tree.AddFolder(folder);
  tree.AddFile("plain", "");
  tree.AddFile("alpha/alpha.dpi", "");
  tree.AddFile("alpha/.y.dpl", OneVar("y"));
  tree.AddFile("alpha/notes.txt", "");
  tree.AddFile("alpha/z.dpl.bak", OneVar("z"));
  tree.AddList("alpha", "x", OneVar("x"), 4);
  tree.AddList("alpha", "w", OneVar("w"), 4);

  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  for (int32_t i = 0; i < gs32_datapool_get_pool_count(catalog); ++i) {
    EXPECT_EQ(0, gs32_datapool_init_lists(catalog, i, tree.base().c_str())) << i;
  }
  // The filter drops ".", "..", ".hidden" and "plain", which leaves gamma, alpha and beta in the
  // order readdir returns them, the order the catalogue must follow.
  const auto pools = Listing(tree.base(), [](const std::string& n) { return n != "plain" && n[0] != '.'; });
  ASSERT_EQ(3, gs32_datapool_get_pool_count(catalog));
  for (int32_t i = 0; i < 3; ++i) {
    const DatapoolEntry* entry = nullptr;
    ASSERT_EQ(0, gs32_datapool_get_pool(catalog, i, &entry));
    EXPECT_EQ(pools[i], entry->name);
    EXPECT_EQ(i, gs32_datapool_get_pool_index(catalog, pools[i].c_str()));
  }
  // The pointer is preset to a non-null value so the test can tell that a failed
  // gs32_datapool_get_pool writes nullptr.
  const DatapoolEntry* none = reinterpret_cast<const DatapoolEntry*>(1);
  EXPECT_EQ(-5, gs32_datapool_get_pool(catalog, 3, &none));
  EXPECT_EQ(nullptr, none);

  // Lists: regular files with ".dpl" in the name, named without their last four characters.
  const int32_t alpha = gs32_datapool_get_pool_index(catalog, "alpha");
  // Of alpha's entries only these three count as lists: ".y.dpl" is hidden, "d.dpl" is a folder,
  // and "alpha.dpi" and "notes.txt" lack ".dpl".
  auto lists = Listing(tree.Path("alpha"),
                       [](const std::string& n) { return n == "x.dpl" || n == "w.dpl" || n == "z.dpl.bak"; });
  const DatapoolEntry& entry = catalog.pools[alpha];
  ASSERT_EQ(3, entry.listCount);
  // Removing the last four characters turns "x.dpl" into "x" and "z.dpl.bak" into "z.dpl".
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(lists[i].substr(0, lists[i].size() - 4), entry.lists[i].name);
  EXPECT_EQ(0, gs32_datapool_get_var_index(catalog, alpha, gs32_datapool_get_list_index(catalog, alpha, "x"), "x"));
  // "z.dpl.bak" names the list "z.dpl", whose file "z.dpl.dpl" does not exist: empty.
  const int32_t z = gs32_datapool_get_list_index(catalog, alpha, "z.dpl");
  ASSERT_GE(z, 0);
  EXPECT_EQ(0, entry.lists[z].varCount);
  EXPECT_EQ(-5, gs32_datapool_get_var_index(catalog, alpha, z, "z"));

  // A datapool folder without list files has no lists.
  const int32_t beta = gs32_datapool_get_pool_index(catalog, "beta");
  EXPECT_EQ(0, catalog.pools[beta].listCount);
  EXPECT_EQ(-5, gs32_datapool_get_list_index(catalog, beta, "x"));
}

TEST_F(Catalog, RefusesPathsItCannotUse) {
  tree.AddFolder("p");
  tree.AddFile("file", "");
  // The base is padded with 'x' to exactly 129 characters, one past the 128 that a path may have.
  std::string long129 = tree.base() + "/";
  long129 += std::string(129 - long129.size(), 'x');
  // Both builders must refuse a null path with -1 and an overlong path with -5 in the same way.
  const std::function<int32_t(const char*)> builds[] = {
      [&](const char* path) { return gs32_datapool_init(catalog, path); },
      [&](const char* path) { return gs32_datapool_init_lists(catalog, 0, path); }};
  for (const auto& build : builds) {
    EXPECT_EQ(-1, build(nullptr));
    EXPECT_EQ(-5, build(long129.c_str()));
  }
  EXPECT_EQ(-5, gs32_datapool_init(catalog, tree.Path("file").c_str()));
  EXPECT_EQ(-5, gs32_datapool_init(catalog, tree.Path("missing").c_str()));
  EXPECT_EQ(-5, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));  // no catalogue yet

  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  EXPECT_EQ(-5, gs32_datapool_init_lists(catalog, 1, tree.base().c_str()));
  EXPECT_EQ(-5, gs32_datapool_init_lists(catalog, -1, tree.base().c_str()));
  // "p" is the only folder and so pool 0, and the list build joins the given base with it, which
  // gives "file/p".
  EXPECT_EQ(-5, gs32_datapool_init_lists(catalog, 0, tree.Path("file").c_str()));  // "file/p" is no folder
}

TEST_F(Catalog, RebuildingReleasesTheFormerCatalogue) {
  tree.AddFolder("p");
  tree.AddList("p", "l", OneVar("v"), 4);
  // If the first round's attachment were kept, the second round would count 3.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
    ASSERT_EQ(0, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));
    // The fixture's own attachment and one of the catalogue.
    EXPECT_EQ(2, tree.Attachments("p", "l")) << round;
  }
  // Loading one list again replaces its attachment too.
  ASSERT_EQ(0, gs32_datapool_init_lists(catalog, 0, tree.base().c_str()));
  EXPECT_EQ(2, tree.Attachments("p", "l"));

  // A tree that no longer holds datapools gives an empty catalogue.
  tree.AddFolder("empty");
  // "empty" has no subfolders, so the rebuild finds no pools, and the p/l segment drops to the
  // fixture's single attachment.
  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.Path("empty").c_str()));
  EXPECT_EQ(0, gs32_datapool_get_pool_count(catalog));
  EXPECT_EQ(1, tree.Attachments("p", "l"));
  EXPECT_EQ(-5, gs32_datapool_get_pool_index(catalog, "p"));
}

// The lists of a job start are named from the listings and read at their first
// lookup: the same lists at the same indexes as a full load, but only the list
// looked into is read and attached.
TEST_F(Catalog, NamedListsAreReadAtTheirFirstLookupOnly) {
  tree.AddFolder("alpha");
  tree.AddFolder("beta");
  ASSERT_NE(nullptr, tree.AddList("alpha", "x", OneVar("x"), 4));
  ASSERT_NE(nullptr, tree.AddList("alpha", "w", OneVar("w"), 4));
  ASSERT_NE(nullptr, tree.AddList("beta", "v", OneVar("v"), 4));
  // A link to a list is a list; a link to nothing is not.
  ASSERT_EQ(0, symlink(tree.Path("beta/v.dpl").c_str(), tree.Path("alpha/link.dpl").c_str()));
  // Expected lists: alpha's x, w and link, plus beta's v, which is four, because the dangling
  // dead.dpl is left out.
  ASSERT_EQ(0, symlink(tree.Path("beta/none.dpl").c_str(), tree.Path("alpha/dead.dpl").c_str()));

  // The lambda collects "pool/list" in catalogue order, so a full load and a naming pass can be
  // compared directly.
  auto names = [&] {
    std::vector<std::string> all;
    for (int32_t p = 0; p < gs32_datapool_get_pool_count(catalog); ++p) {
      const DatapoolEntry* pool = nullptr;
      gs32_datapool_get_pool(catalog, p, &pool);
      for (const VarListEntry& list : pool->lists) all.push_back(std::string(pool->name) + "/" + list.name);
    }
    return all;
  };
  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  for (int32_t p = 0; p < gs32_datapool_get_pool_count(catalog); ++p)
    gs32_datapool_init_lists(catalog, p, tree.base().c_str());
  const std::vector<std::string> loaded = names();
  ASSERT_EQ(4u, loaded.size());
  // The release comes before the count, so `attached` holds the fixture's attachments alone and
  // each later rise is the catalogue's doing.
  ReleaseCatalog(catalog);
  const int attached = tree.Attachments("alpha", "x");

  ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
  for (int32_t p = 0; p < gs32_datapool_get_pool_count(catalog); ++p) {
    EXPECT_EQ(0, NameDatapoolLists(catalog, p, tree.base().c_str()));
  }
  EXPECT_EQ(loaded, names());
  const int32_t alpha = gs32_datapool_get_pool_index(catalog, "alpha");
  const int32_t x = gs32_datapool_get_list_index(catalog, alpha, "x");
  const int32_t w = gs32_datapool_get_list_index(catalog, alpha, "w");
  ASSERT_GE(x, 0);
  ASSERT_GE(w, 0);
  VarDescriptor descriptor;
  // A list that is only named has no descriptors yet, so even variable 0 lies outside it.
  EXPECT_EQ(-5, gs32_datapool_get_var_info(catalog, alpha, x, 0, &descriptor)) << "nothing read before the lookup";
  EXPECT_EQ(attached, tree.Attachments("alpha", "x"));

  // The first lookup reads x's list file and attaches its segment, which makes the info and read
  // calls after it succeed.
  EXPECT_EQ(0, gs32_datapool_get_var_index(catalog, alpha, x, "x"));
  EXPECT_EQ(0, gs32_datapool_get_var_info(catalog, alpha, x, 0, &descriptor));
  EXPECT_STREQ("V", descriptor.unit);
  uint32_t value = 1;
  EXPECT_EQ(0, gs32_datapool_read_var(catalog, alpha, x, 0, &value, sizeof value));
  EXPECT_EQ(attached + 1, tree.Attachments("alpha", "x"));
  EXPECT_EQ(attached, tree.Attachments("alpha", "w")) << "a list not looked into stays unread";
  EXPECT_EQ(-5, gs32_datapool_get_var_info(catalog, alpha, w, 0, &descriptor));
  EXPECT_EQ(0, gs32_datapool_get_var_index(catalog, alpha, w, "w"));
}

// Two datapools with a list of the same name; one 4-byte variable with a
// 63-character name and one with a short name in each.
class CatalogLookups : public Catalog {
 protected:
  // Both pools get a list "common" with an 8-byte segment: the 63-character UINT32 at offset 0 and
  // a SINT32 in mV at offset 4. Only the first four bytes get a per-pool value.
  void SetUp() override {
    for (const char* pool : {"p1", "p2"}) {
      tree.AddFolder(pool);
      const std::string var = std::string(pool) == "p1" ? "first" : "second";
      uint8_t* segment = tree.AddList(pool, "common",
                                      "NUMOFVARS=2\n[VARIABLE0]\nNAME=" + kName63 +
                                          "\nADDRESS=0\nSIZE=4\nTYPE=UINT32\n[VARIABLE1]\nNAME=" + var +
                                          "\nADDRESS=4\nSIZE=4\nTYPE=SINT32\nUNIT=mV\n",
                                      8);
      ASSERT_NE(nullptr, segment);
      const uint32_t value = std::string(pool) == "p1" ? 0x11223344u : 0x55667788u;
      memcpy(segment, &value, 4);
      // The segment pointers are kept so that tests can read and change values from the fixture's
      // side.
      segments.push_back(segment);
    }
    ASSERT_EQ(0, gs32_datapool_init(catalog, tree.base().c_str()));
    ASSERT_EQ(2, gs32_datapool_get_pool_count(catalog));
    for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(0, gs32_datapool_init_lists(catalog, i, tree.base().c_str()));
    // Indexes are looked up by name because the listing order of p1 and p2 is not fixed.
    p1 = gs32_datapool_get_pool_index(catalog, "p1");
    p2 = gs32_datapool_get_pool_index(catalog, "p2");
  }
  std::vector<uint8_t*> segments;
  int32_t p1 = -1, p2 = -1;
};

TEST_F(CatalogLookups, FindExactNamesRelativeToTheirParents) {
  ASSERT_GE(p1, 0);
  ASSERT_GE(p2, 0);
  EXPECT_EQ(0, gs32_datapool_get_list_index(catalog, p1, "common"));
  EXPECT_EQ(0, gs32_datapool_get_list_index(catalog, p2, "common"));
  EXPECT_EQ(1, gs32_datapool_get_var_index(catalog, p1, 0, "first"));
  // "first" exists only in p1's list, so the same list index in p2 does not find it: lookups are
  // relative to their pool.
  EXPECT_EQ(-5, gs32_datapool_get_var_index(catalog, p2, 0, "first"));
  EXPECT_EQ(1, gs32_datapool_get_var_index(catalog, p2, 0, "second"));
  EXPECT_EQ(0, gs32_datapool_get_var_index(catalog, p1, 0, kName63.c_str()));

  struct NameCase {
    const char* name;
    int32_t result;
  };
  const std::string name64 = kName63 + "v", name65 = name64 + "v";
  // Null gives -1. An empty name, 64 or 65 characters, a case difference ("Common") and a prefix
  // ("commo") each give -5, so only an exact, case-sensitive name of 1 to 63 characters matches.
  const NameCase names[] = {{nullptr, -1},        {"", -5},       {name64.c_str(), -5},
                            {name65.c_str(), -5}, {"Common", -5}, {"commo", -5}};
  for (const NameCase& c : names) {
    EXPECT_EQ(c.result, gs32_datapool_get_pool_index(catalog, c.name));
    EXPECT_EQ(c.result, gs32_datapool_get_list_index(catalog, p1, c.name));
    EXPECT_EQ(c.result, gs32_datapool_get_var_index(catalog, p1, 0, c.name));
  }
  // -1 and 2 lie just outside the two pools. For the list index 2 becomes 1, one past the only
  // list.
  for (int32_t bad : {-1, 2}) {
    EXPECT_EQ(-5, gs32_datapool_get_list_index(catalog, bad, "common"));
    EXPECT_EQ(-5, gs32_datapool_get_var_index(catalog, bad, 0, "first"));
    EXPECT_EQ(-5, gs32_datapool_get_var_index(catalog, p1, bad == 2 ? 1 : bad, "first"));
  }
}

TEST_F(CatalogLookups, ReadCopiesAtMostTheVariableSizeInSegmentOrder) {
  uint8_t bytes[8];
  memset(bytes, 0xAA, sizeof bytes);
  // Asking for 1 byte copies exactly one, so bytes[1] keeps its 0xAA fill.
  ASSERT_EQ(0, gs32_datapool_read_var(catalog, p1, 0, 0, bytes, 1));
  EXPECT_EQ(segments[0][0], bytes[0]);
  EXPECT_EQ(0xAA, bytes[1]);

  memset(bytes, 0xAA, sizeof bytes);
  // Asking for 8 bytes of a 4-byte variable copies 4, so bytes[4] stays 0xAA.
  ASSERT_EQ(0, gs32_datapool_read_var(catalog, p2, 0, 0, bytes, 8));
  uint32_t value = 0;
  // Comparing through memcpy into a uint32_t matches the native byte order in which the segment
  // was written.
  memcpy(&value, bytes, 4);
  EXPECT_EQ(0x55667788u, value);
  EXPECT_EQ(0xAA, bytes[4]);

  // Values change under the reader's attachment.
  const uint32_t changed = 0xCAFEF00Du;
  // The write goes through the fixture's pointer, and the test expects the next read to return it,
  // so reads take the segment's current bytes.
  memcpy(segments[0], &changed, 4);
  ASSERT_EQ(0, gs32_datapool_read_var(catalog, p1, 0, 0, &value, 4));
  EXPECT_EQ(changed, value);

  VarDescriptor info;
  ASSERT_EQ(0, gs32_datapool_get_var_info(catalog, p1, 0, 1, &info));
  EXPECT_STREQ("first", info.name);
  EXPECT_EQ(6, info.typeId);
  EXPECT_EQ(4, info.size);
  EXPECT_STREQ("mV", info.unit);
  // The offset comes from the list file's ADDRESS=4.
  EXPECT_EQ(4, info.offset);

  struct Indices {
    int32_t pool, list, var;
  };
  // Each tuple puts one index just outside its range: -1, or one past 2 pools, 1 list or 2
  // variables.
  const Indices outside[] = {{-1, 0, 0}, {2, 0, 0}, {p1, -1, 0}, {p1, 1, 0}, {p1, 0, -1}, {p1, 0, 2}};
  for (const Indices& i : outside) {
    EXPECT_EQ(-5, gs32_datapool_read_var(catalog, i.pool, i.list, i.var, bytes, 4));
    EXPECT_EQ(-5, gs32_datapool_get_var_info(catalog, i.pool, i.list, i.var, &info));
  }
  EXPECT_EQ(-5, gs32_datapool_read_var(catalog, p1, 0, 0, nullptr, 4));
  EXPECT_EQ(-5, gs32_datapool_get_var_info(catalog, p1, 0, 0, nullptr));
}

// The catalogue here is never built, so every index and name is outside it.
TEST_F(Catalog, EmptyCatalogueAnswersNothing) {
  uint8_t byte;
  VarDescriptor info;
  const DatapoolEntry* entry = nullptr;
  EXPECT_EQ(0, gs32_datapool_get_pool_count(catalog));
  EXPECT_EQ(-5, gs32_datapool_get_pool(catalog, 0, &entry));
  EXPECT_EQ(-5, gs32_datapool_get_pool_index(catalog, "p"));
  EXPECT_EQ(-5, gs32_datapool_get_list_index(catalog, 0, "l"));
  EXPECT_EQ(-5, gs32_datapool_get_var_index(catalog, 0, 0, "v"));
  EXPECT_EQ(-5, gs32_datapool_read_var(catalog, 0, 0, 0, &byte, 1));
  EXPECT_EQ(-5, gs32_datapool_get_var_info(catalog, 0, 0, 0, &info));
}

// What a build finds, as text: every datapool, list and variable, read from the
// list files alone.
std::string Describe(DatapoolCatalog& catalog, const std::string& base) {
  std::string text;
  // The catalogue stays built when this returns, so callers release it themselves.
  if (gs32_datapool_init(catalog, base.c_str()) != 0) return "no catalogue";
  for (int32_t p = 0; p < gs32_datapool_get_pool_count(catalog); ++p) {
    EXPECT_EQ(0, NameDatapoolLists(catalog, p, base.c_str()));
    const DatapoolEntry& pool = catalog.pools[p];
    for (int32_t l = 0; l < pool.listCount; ++l) {
      const int32_t status = DescribeVarListFromFile(catalog, p, l, base.c_str());
      text += std::string(pool.name) + "/" + pool.lists[l].name + " " + std::to_string(status) + ":";
      for (const VarDescriptor& v : pool.lists[l].vars) {
        text += std::string(" ") + v.name + "," + v.typeText + "," + std::to_string(v.size) + "@" +
                std::to_string(v.offset) + "," + v.unit + "," + v.comment;
      }
      text += "\n";
    }
  }
  return text;
}

// Waits until the file system's clock has passed the change time of path, so
// that a change made now gets a change time of its own (at most one tick).
void NextTick(const std::string& path) {
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The loop polls every 1 ms at most 1000 times, so it gives up silently after about a second.
  for (int i = 0; i < 1000; ++i) {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // The coarse realtime clock is compared with the change time in seconds first, then in
    // nanoseconds.
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) return;
    usleep(1000);
  }
}

struct CacheCase {
  const char* name;
  // Cases with trustAtOnce lower settleSeconds, and the others keep the catalogue's own setting.
  bool trustAtOnce;  // false: the file system clock's rule holds, as in the daemon
  std::function<void(test::DatapoolTree&)> change;
  int reads;  // folder listings and list file reads of the second build
};

// gtest prints a parameter with this overload, so a failure names its case.
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class CatalogCache : public testing::TestWithParam<CacheCase> {};

// A rebuild finds what a fresh catalogue finds, reading again only the folders
// and list files that changed since the last build.
TEST_P(CatalogCache, RebuildSeesEveryChangeAndReadsOnlyWhatChanged) {
  const CacheCase& c = GetParam();
  test::DatapoolTree tree;
  for (const char* pool : {"p1", "p2"}) tree.AddFolder(pool);
  tree.AddList("p1", "a", OneVar("alpha1"), 4);
  tree.AddList("p1", "b", OneVar("beta01"), 4);
  tree.AddList("p2", "a", OneVar("gamma1"), 4);
  DatapoolCatalog catalog;
  // Setting settleSeconds to -3600 is how trustAtOnce cases take effect: they lower it, and the
  // others keep the catalogue's own value.
  if (c.trustAtOnce) catalog.cache.settleSeconds = -3600;
  // Else the file's last change and its read fall within one tick.
  if (!c.trustAtOnce) ASSERT_TRUE(test::OverwriteKeepingTimes(tree.Path("p1/a.dpl"), OneVar("alpha1")));
  const std::string before = Describe(catalog, tree.base());
  // The catalogue is released, but the second Describe uses the same object, and Unchanged expects
  // 0 reads. So the cache outlives ReleaseCatalog, and catalog.cache.reads measures only what the
  // rebuild had to read again.
  ReleaseCatalog(catalog);
  ASSERT_NE(std::string::npos, before.find("p1/a 0: alpha1,UINT32,4@0,V,")) << before;

  // A change the stamps cannot tell comes within the tick of the read.
  if (c.trustAtOnce) NextTick(tree.Path("p1/a.dpl"));
  c.change(tree);
  const uint32_t readsBefore = catalog.cache.reads;
  const std::string after = Describe(catalog, tree.base());
  DatapoolCatalog fresh;
  // A fresh catalogue has no cache, so its text is the reference that the cached rebuild must
  // equal.
  EXPECT_EQ(Describe(fresh, tree.base()), after);
  // For DatapoolAdded, the 3 reads match the base listing, the new p3 listing and the read of
  // c.dpl.
  if (c.reads >= 0) {
    EXPECT_EQ(static_cast<uint32_t>(c.reads), catalog.cache.reads - readsBefore) << after;
  }

  // The segment is found under the key of the file as it is now.
  const int32_t p1 = gs32_datapool_get_pool_index(catalog, "p1");
  // Only p1/b is looked up, because no case touches it. Loading it again must find its segment and
  // leave the fixture's and the catalogue's attachments, 2 in all.
  const int32_t b = gs32_datapool_get_list_index(catalog, p1, "b");
  if (b >= 0) {
    EXPECT_EQ(0, ms32_LoadVarList(catalog, p1, b, tree.base().c_str()));
    EXPECT_EQ(2, tree.Attachments("p1", "b"));
  }
  ReleaseCatalog(catalog);
  ReleaseCatalog(fresh);
}

// "omega1" and "alpha1" have the same length, so the overwrite keeps the file size and only the
// content differs.
const std::string kRenamed = OneVar("omega1");  // as long as alpha1's list

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogCache,
    testing::Values(
        CacheCase{"Unchanged", true, [](test::DatapoolTree&) {}, 0},
        CacheCase{"SameSizeSameModificationTime", true,
                  [](test::DatapoolTree& t) { ASSERT_TRUE(test::OverwriteKeepingTimes(t.Path("p1/a.dpl"), kRenamed)); },
                  1},
        CacheCase{"SameSizeInTheSameTickAsTheRead", false,
                  [](test::DatapoolTree& t) { ASSERT_TRUE(test::OverwriteKeepingTimes(t.Path("p1/a.dpl"), kRenamed)); },
                  -1},
        CacheCase{"ListRemoved", true, [](test::DatapoolTree& t) { unlink(t.Path("p2/a.dpl").c_str()); }, 1},
        CacheCase{"DatapoolAdded", true,
                  [](test::DatapoolTree& t) {
                    // The new folder p3 brings one list file c.dpl with variable delta1.
                    t.AddFolder("p3");
                    t.AddFile("p3/c.dpl", OneVar("delta1"));
                  },
                  3},
        CacheCase{"ReplacedByRename", true,
                  [](test::DatapoolTree& t) {
                    // The replacement copies the old file's access and modification times and
                    // renames over a.dpl, so size and modification time stay the same.
                    t.AddFile("p1/next", kRenamed);
                    struct stat st;
                    stat(t.Path("p1/a.dpl").c_str(), &st);
                    const timespec times[2] = {st.st_atim, st.st_mtim};
                    utimensat(AT_FDCWD, t.Path("p1/next").c_str(), times, 0);
                    rename(t.Path("p1/next").c_str(), t.Path("p1/a.dpl").c_str());
                  },
                  2},
        CacheCase{"DatapoolFolderReplaced", true,
                  [](test::DatapoolTree& t) {
                    // A new folder with a list of the same name but the variable gamma2 replaces
                    // p2 under the same name.
                    t.AddFolder("p2new");
                    t.AddFile("p2new/a.dpl", OneVar("gamma2"));
                    std::filesystem::remove_all(t.Path("p2"));
                    rename(t.Path("p2new").c_str(), t.Path("p2").c_str());
                  },
                  3}));

}  // namespace
}  // namespace kmard
