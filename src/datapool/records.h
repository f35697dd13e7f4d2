// The datapool catalogue: datapools, their variable lists and the variables of
// each list, as found under the datapool base path and attached in shared memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "datapool/file_stamp.h"

namespace kmard {

// One variable of a list; copied out whole by gs32_datapool_get_var_info.
struct VarDescriptor {
  char name[64];
  char typeText[12];  // as written in the list file
  int32_t typeId;     // see common/data_types.h
  int32_t size;       // bytes
  char unit[64];
  char comment[64];     // first word of the comment
  const uint8_t* data;  // segment start + offset
  int32_t offset;       // ADDRESS: byte offset in the list's segment
};

struct VarListEntry {
  char name[192] = "";              // list file name without ".dpl"
  int32_t varCount = 0;             // 0 until loaded
  int32_t segmentId = 0;            // -1 once loading began, until obtained
  int32_t semaphoreId = 0;          // -1 once loading began, until obtained
  uint8_t* segment = nullptr;       // attach address; nullptr while not attached
  std::vector<VarDescriptor> vars;  // varCount entries, zero-filled, in file order
  bool pending = false;             // named by its folder's listing, its file not read yet
};

struct DatapoolEntry {
  char name[64] = "";  // folder name
  int32_t listCount = 0;
  std::vector<VarListEntry> lists;  // in directory order
};

struct DatapoolCatalog {
  int32_t poolCount = 0;
  std::vector<DatapoolEntry> pools;  // in directory order
  std::string pendingBase;           // base path the pending lists are read from
  DatapoolCache cache;               // what the files said at earlier builds; outlives ReleaseCatalog
};

}  // namespace kmard
