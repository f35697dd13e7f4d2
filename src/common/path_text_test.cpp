// The lexical path operations give what the C++ library's path class gives.
#include "common/path_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testutil/temp_dir.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

// ("//" is left out: the library keeps it as a root spelling of its own.)
const char* const kPaths[] = {
    "",           "/",
    ".",          "..",
    "./",         "a",
    "a/",         "a/.",
    "a/./",       "a/..",
    "a/../",      "a/b/..",
    "a/b/../",    "../a",
    "../../a/..", "/..",
    "/../a",      "/a/../..",
    "/a//b///c",  "/a/./b/.",
    "a/../../b/", "/tmp/../opt/x",
    "/var/run/",  "x/y/../../..",
    "./a/b",      "/a/b/",
    "/a",         "a//b",
    ".hidden/.",  "/a/..b/c..",
};

TEST(PathText, AgreesWithTheLibraryPathClass) {
  for (const char* text : kPaths) {
    const fs::path path(text);
    // Each lexical function is compared with std::filesystem::path on the same input, so the
    // library sets the expected result, including the trailing-'/' cases.
    EXPECT_EQ(path.lexically_normal().string(), LexicallyNormal(text)) << text;
    EXPECT_EQ(path.parent_path().string(), ParentPath(text)) << text;
    EXPECT_EQ(path.filename().string(), FileName(text)) << text;
    bool parent = false;
    // Iterating a path yields its components; this is the reference for HasParentComponent.
    for (const fs::path& part : path) parent = parent || part == "..";
    EXPECT_EQ(parent, HasParentComponent(text)) << text;
    std::error_code error;
    // The error_code overload reports a failure instead of throwing; AbsolutePath must then return
    // false as well.
    const fs::path absolute = fs::absolute(path, error);
    std::string mine;
    EXPECT_EQ(!error, AbsolutePath(text, mine)) << text;
    if (!error) {
      EXPECT_EQ(absolute.string(), mine) << text;
    }
  }
}

TEST(PathText, ResolvedPathFollowsLinksAsFarAsThePathExists) {
  test::TempDir dir;
  // canonical resolves any links in the temporary folder's own path, so the expected strings are
  // in the resolved form that ResolvedPath returns.
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "real/sub");
  fs::create_directory_symlink(real / "real", real / "link");
  EXPECT_EQ((real / "real/sub").string(), ResolvedPath((real / "link/sub/").string()));
  // realpath follows the link as far as the path exists; the missing rest is appended and
  // normalised, with "." and "//" gone.
  EXPECT_EQ((real / "real/missing/x").string(), ResolvedPath((real / "link/./missing//x").string()));
  // realpath fails on the parts that name "missing", so resolution stops at link; "missing" and
  // ".." are appended and then cancel each other lexically, leaving real.
  EXPECT_EQ((real / "real").string(), ResolvedPath((real / "link/missing/..").string()));
  EXPECT_EQ("/", ResolvedPath("/"));
  EXPECT_TRUE(IsSameOrInside("/a/b", "/a"));
  EXPECT_TRUE(IsSameOrInside("/a", "/a"));
  EXPECT_TRUE(IsSameOrInside("/a", "/"));
  EXPECT_FALSE(IsSameOrInside("/ab", "/a"));
  EXPECT_FALSE(IsSameOrInside("/a", "/a/b"));
}

}  // namespace
}  // namespace kmard
