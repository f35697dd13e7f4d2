// The datasets of a DLF file as a table: CSV with a time column and one column
// per variable, or one JSON object per line.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "dlfread/dlf_content.h"

namespace kmard {

// The columns of the whole file: every variable of every segment, once per
// "datapool/list/variable [unit]", in order of first appearance; and per
// segment the column of each of its variables.
struct Columns {
  std::vector<std::string> titles;
  std::vector<std::vector<size_t>> ofSegment;
};
Columns ColumnsOf(const DlfContent& content);

// The time column's text: local time, with milliseconds where the format has them.
std::string TimeText(const DlfDataset& dataset);

void WriteCsv(const DlfContent& content, FILE* out);
void WriteJsonLines(const DlfContent& content, FILE* out);

}  // namespace kmard
