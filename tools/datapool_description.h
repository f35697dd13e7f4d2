// The datapool description read by rumbad-standin: which datapools, lists and
// variables to offer, and where each variable's values come from.
//
//   # comment; blank lines are ignored
//   pool <name>
//   list <name>                      a list of the last pool
//   var <name> <type> <size> <address> <unit> <source> [comment words...]
//
// <unit> "-" stands for none. <type> is written as given (UINT8, SINT8, UINT16,
// SINT16, UINT32, SINT32, FLOAT32, AOBYTE, STRING, or any other text).
// Sources, applied at every update n = 0, 1, 2, ... at t seconds since start:
//   const:<value>                     a number; for STRING a text, for AOBYTE hex bytes
//   ramp:<start>:<step>               start + n * step
//   sine:<offset>:<amplitude>:<period>  offset + amplitude * sin(2 pi t / period)
//   toggle                            0, 1, 0, 1, ...
// Integer types take the value rounded toward zero and wrapped to their width;
// a STRING gets the number as text, an AOBYTE every byte set to it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kmard::standin {

struct ValueSource {
  enum Kind { kConst, kRamp, kSine, kToggle } kind = kConst;
  double a = 0, b = 0, c = 0;  // const value / ramp start, step / sine offset, amplitude, period
  std::string text;            // const text of a STRING, bytes of an AOBYTE
  bool isText = false;
};

struct VariableDescription {
  std::string name, type;
  int32_t size = 0, address = 0;
  std::string unit, comment;
  ValueSource source;
  int32_t typeId = 0;  // resolved from type and size
};

struct ListDescription {
  std::string name;
  std::vector<VariableDescription> vars;
  // Bytes up to the end of the variable that ends highest (at least 1).
  size_t SegmentSize() const;
};

struct PoolDescription {
  std::string name;
  std::vector<ListDescription> lists;
};

// Reads the description at path. Returns false with a message naming the line.
bool ReadDescription(const std::string& path, std::vector<PoolDescription>& pools, std::string& error);

// The list file text (".dpl") of list.
std::string ListFileText(const ListDescription& list);

// Writes the value of var at update n, t seconds after start, into its size bytes at destination.
void EncodeValue(const VariableDescription& var, uint64_t n, double t, uint8_t* destination);

}  // namespace kmard::standin
