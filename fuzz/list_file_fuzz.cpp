// Datapool list files (".dpl"): the header pass and the description of the
// variables, as the catalogue reads them at a job start.
#include <sys/stat.h>

#include "datapool_tree.h"
#include "fuzz_input.h"

using namespace kmard;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = [] {
    const std::string folder = fuzz::WorkFolder() + "/lists";
    mkdir(folder.c_str(), 0700);
    mkdir((folder + "/pool").c_str(), 0700);
    return folder;
  }();
  const std::string path = base + "/pool/list.dpl";
  fuzz::WriteBytes(path, data, size);
  int32_t segmentSize = 0, numOfVars = 0;
  std::string description, program;
  ms32_ReadVarListHeader(path.c_str(), &segmentSize, &numOfVars, &description, &program);
  DatapoolCatalog catalog;
  fuzz::CatalogueFromFiles(catalog, base);
  int32_t pool = gs32_datapool_get_pool_index(catalog, "pool");
  if (pool >= 0) {
    int32_t list = gs32_datapool_get_list_index(catalog, pool, "list");
    if (list >= 0) gs32_datapool_get_var_index(catalog, pool, list, "speed");
  }
  ReleaseCatalog(catalog);
  return 0;
}
