// Two datapools in real shared memory for the job loader tests, catalogued as at
// a job start: "vehicle" with list "dyn" (one variable of every type) and
// "cabin" with list "air". Values are written straight into the segments.
#pragma once
#include <cstring>
#include <string>

#include "datapool/catalog.h"
#include "datapool/shm_fixture.h"

namespace kmard::test {

class TestDatapools {
 public:
  struct Variable {
    const char* name;
    const char* type;
    int address;
    int size;
  };
  // Variables of vehicle/dyn, in list order.
  static constexpr Variable kDyn[] = {
      {"speed", "UINT8", 0, 1},  {"s8", "SINT8", 1, 1},     {"u16", "UINT16", 2, 2},
      {"s16", "SINT16", 4, 2},   {"u32", "UINT32", 8, 4},   {"s32", "SINT32", 12, 4},
      {"f32", "FLOAT32", 16, 4}, {"blob", "AOBYTE", 20, 4}, {"text", "STRING", 24, 32},
  };

  TestDatapools() {
    tree_.AddFolder("vehicle");
    tree_.AddFolder("cabin");
    std::string dyn = "NUMOFVARS=9\n";
    int n = 0;
    for (const Variable& v : kDyn) {
      dyn += "[VARIABLE" + std::to_string(++n) + "]\nNAME=" + v.name + "\nADDRESS=" + std::to_string(v.address) +
             "\nSIZE=" + std::to_string(v.size) + "\nTYPE=" + v.type + "\nUNIT=u\n";
    }
    dyn_ = tree_.AddList("vehicle", "dyn", dyn, 56);
    tree_.AddList("cabin", "air", "NUMOFVARS=1\n[VARIABLE1]\nNAME=temp\nADDRESS=0\nSIZE=4\nTYPE=FLOAT32\n", 4);
    gs32_datapool_init(catalog, tree_.base().c_str());
    for (int32_t i = 0; i < gs32_datapool_get_pool_count(catalog); ++i)
      gs32_datapool_init_lists(catalog, i, tree_.base().c_str());
  }
  ~TestDatapools() { ReleaseCatalog(catalog); }

  DatapoolCatalog catalog;  // as a job start builds it

  // Writes value into vehicle/dyn variable name.
  template <typename T>
  void Set(const char* name, T value) {
    memcpy(dyn_ + AddressOf(name), &value, sizeof value);
  }
  void SetText(const char* name, const char* text) {
    memset(dyn_ + AddressOf(name), 0, SizeOf(name));
    memcpy(dyn_ + AddressOf(name), text, strlen(text));
  }

  static int AddressOf(const char* name) {
    for (const Variable& v : kDyn) {
      if (strcmp(v.name, name) == 0) return v.address;
    }
    return -1;
  }
  static int SizeOf(const char* name) {
    for (const Variable& v : kDyn) {
      if (strcmp(v.name, name) == 0) return v.size;
    }
    return 0;
  }

 private:
  DatapoolTree tree_;
  uint8_t* dyn_ = nullptr;
};

}  // namespace kmard::test
