// A small datapool tree described from list files only (no shared memory), as
// kmardctl check builds it while the data service is away.
#pragma once
#include <sys/stat.h>

#include <string>

#include "datapool/catalog.h"
#include "datapool/list_file.h"
#include "fuzz_input.h"

namespace kmard::fuzz {

// "vehicle/dyn" with one variable of every kind a job can log, and "cabin/air".
inline const char* const kDynList =
    "NUMOFVARS=4\n"
    "[VARIABLE1]\nNAME=speed\nADDRESS=0\nSIZE=4\nTYPE=UINT32\nUNIT=km/h\n"
    "[VARIABLE2]\nNAME=temp\nADDRESS=4\nSIZE=4\nTYPE=FLOAT32\nUNIT=degC\n"
    "[VARIABLE3]\nNAME=gear\nADDRESS=8\nSIZE=1\nTYPE=SINT8\nUNIT=-\n"
    "[VARIABLE4]\nNAME=text\nADDRESS=12\nSIZE=16\nTYPE=STRING\nUNIT=-\n";

// Builds catalog over the lists under base, describing every list that has no
// segment from its file.
inline void CatalogueFromFiles(DatapoolCatalog& catalog, const std::string& base) {
  gs32_datapool_init(catalog, base.c_str());
  for (int32_t pool = 0; pool < gs32_datapool_get_pool_count(catalog); ++pool) {
    const DatapoolEntry* entry = nullptr;
    gs32_datapool_get_pool(catalog, pool, &entry);
    if (gs32_datapool_init_lists(catalog, pool, base.c_str()) != 0) continue;
    for (int32_t list = 0; list < entry->listCount; ++list) {
      if (entry->lists[static_cast<size_t>(list)].segment == nullptr)
        DescribeVarListFromFile(catalog, pool, list, base.c_str());
    }
  }
}

// The tree with the two fixed lists; returns its base path.
inline std::string FixedTree() {
  const std::string base = WorkFolder() + "/pools";
  mkdir(base.c_str(), 0700);
  mkdir((base + "/vehicle").c_str(), 0700);
  mkdir((base + "/cabin").c_str(), 0700);
  const std::string dyn = kDynList;
  WriteBytes(base + "/vehicle/dyn.dpl", reinterpret_cast<const uint8_t*>(dyn.data()), dyn.size());
  const std::string air = "NUMOFVARS=1\n[VARIABLE1]\nNAME=temp\nADDRESS=0\nSIZE=4\nTYPE=FLOAT32\n";
  WriteBytes(base + "/cabin/air.dpl", reinterpret_cast<const uint8_t*>(air.data()), air.size());
  return base;
}

}  // namespace kmard::fuzz
