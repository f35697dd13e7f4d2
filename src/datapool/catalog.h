// The datapool catalogue: building, lookups by name, reads by index. Every
// function works on the catalogue it is given.
#pragma once
#include <cstdint>

#include "datapool/records.h"

namespace kmard {

// Rebuilds the list of datapools from the folders under basePath, releasing the
// previous catalogue (arrays and segment attachments).
// Returns 0; -1 basePath missing; -5 longer than 128 characters, not a folder or not listable.
int32_t gs32_datapool_init(DatapoolCatalog& catalog, const char* basePath);

// Finds and loads the list files of datapool poolIndex.
// Returns 0; -1 basePath missing; -5 path too long, empty catalogue, index outside
// it, or datapool folder missing or not listable.
int32_t gs32_datapool_init_lists(DatapoolCatalog& catalog, int32_t poolIndex, const char* basePath);

// Names the lists of datapool poolIndex from its folder's listing, in the same
// order and with the same indexes as gs32_datapool_init_lists, but reads no list
// file: a list is loaded (as by ms32_LoadVarList) when gs32_datapool_get_var_index
// first looks into it, so that a job start reads only the lists its job names.
// Returns as gs32_datapool_init_lists.
int32_t NameDatapoolLists(DatapoolCatalog& catalog, int32_t poolIndex, const char* basePath);

// Returns the number of datapools in the catalogue.
int32_t gs32_datapool_get_pool_count(const DatapoolCatalog& catalog);

// Returns 0 with *entry pointing at the datapool; -5 and nullptr when the index is
// outside the catalogue. The entry lives until the catalogue is rebuilt.
int32_t gs32_datapool_get_pool(const DatapoolCatalog& catalog, int32_t poolIndex, const DatapoolEntry** entry);

// Return the index of the first record with this exact name; -1 name missing;
// -5 empty catalogue, an index outside its array, nothing to search, name empty
// or longer than 64 characters, or not found. The variable lookup first loads a
// list that NameDatapoolLists left pending.
int32_t gs32_datapool_get_pool_index(const DatapoolCatalog& catalog, const char* poolName);
int32_t gs32_datapool_get_list_index(const DatapoolCatalog& catalog, int32_t poolIndex, const char* listName);
int32_t gs32_datapool_get_var_index(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex,
                                    const char* varName);

// Copies min(length, variable size) bytes of the value, unlocked, as stored.
// Returns 0; -5 destination missing, an index outside its array, or size below 1.
int32_t gs32_datapool_read_var(const DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, int32_t varIndex,
                               void* destination, uint32_t length);

// Copies the whole descriptor. Returns 0; -5 destination missing or an index outside its array.
int32_t gs32_datapool_get_var_info(const DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex,
                                   int32_t varIndex, VarDescriptor* destination);

// Detaches every segment and empties the catalogue.
void ReleaseCatalog(DatapoolCatalog& catalog);

}  // namespace kmard
