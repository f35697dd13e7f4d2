// Variable list files (".dpl") and the loading of one list into the catalogue.
#pragma once
#include <cstdint>
#include <string>

#include "datapool/records.h"

namespace kmard {

// First pass over a list file. Sets segmentSize (end of the last section),
// numOfVars ("NUMOFVARS=", -1 when unreadable), description and creatingProgram;
// a key that is absent leaves its output unchanged.
// Returns the number of "[VARIABLE" lines; -1 when an argument is missing;
// -5 when the file cannot be opened or the segment size ends negative.
int32_t ms32_ReadVarListHeader(const char* path, int32_t* segmentSize, int32_t* numOfVars, std::string* description,
                               std::string* creatingProgram);

// Loads list listIndex of datapool poolIndex of catalog (its name
// must already be set): opens its segment and semaphore set, attaches the
// segment and fills the descriptors.
// Returns 0; -5 index outside the catalogue; -8 header check or IPC failure;
// -7 file not opened for the second pass; -10 unresolvable type or changed count.
int32_t ms32_LoadVarList(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath);

// Fills the descriptors of list listIndex of datapool poolIndex from its list
// file alone, with the same header check and section reading as the load but
// without shared memory: no segment is attached and every data pointer stays
// null, so the descriptors serve lookups only (a job file checked while the data
// service is not running). Variables must lie inside the segment size the file
// describes.
// Returns 0; -5 index outside the catalogue; -8 header check failure; -7 file not
// opened for the second pass; -10 unresolvable type or changed count.
int32_t DescribeVarListFromFile(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath);

// "%s/%s/%s.dpl" of base path, datapool name and list name.
std::string ListFilePath(const char* basePath, const char* poolName, const char* listName);

// Project id of the System V key of every list: ftok(list file path, 100).
constexpr int kListKeyProjectId = 100;

}  // namespace kmard
