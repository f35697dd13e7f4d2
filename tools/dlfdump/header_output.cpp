/*
 * Writes the header of one segment for --header, either as a text block or as a single JSON line,
 * and WriteHeader picks between the two by its json flag. The text form puts the fields first,
 * then the variables as a table whose columns are padded to their widest cell. The JSON form
 * always writes every field, the empty ones included, and lists the variables as objects in header
 * order.
 */
#include "header_output.h"

#include <algorithm>
#include <vector>

#include "common/log_kinds.h"
#include "table_output.h"

namespace kmard {
namespace {

const char* FormatName(uint32_t format) {
  static const char* const kNames[] = {"Std", "QV7", "csv", "Z2E", "QV9"};
  // The names run in format-number order from kFirstLogFormat on. A number that IsLogFormat
  // rejects gets "unknown" and is never used as an index into kNames.
  return IsLogFormat(format) ? kNames[format - kFirstLogFormat] : "unknown";
}

// "12 engine", or the name alone where the header gives no index (csv titles).
std::string Indexed(int32_t index, const std::string& name) {
  return index < 0 ? name : std::to_string(index) + " " + name;
}

void WriteText(const std::string& file, const DlfSegment& header, FILE* out) {
  // block is false only for a csv header with no job name, at least one variable and a first
  // variable without a datapool index. Such a header has no job, comment, max size or created
  // lines to show, so they are left out.
  const bool block = header.format != NumberOf(LogFormat::kAsciiCsv) || !header.jobName.empty() ||
                     header.variables.empty() || header.variables[0].datapoolIndex >= 0;
  fprintf(out, "file: %s\noffset: %llu\n", file.c_str(), static_cast<unsigned long long>(header.offset));
  if (block) {
    fprintf(out, "job: %s\ncomment: %s\n", header.jobName.c_str(), header.comment.c_str());
  }
  fprintf(out, "format: %u %s\n", header.format, FormatName(header.format));
  if (block) fprintf(out, "max size: %u\ncreated: %s\n", header.maxSize, header.dateTime.c_str());
  fprintf(out, "time stamps: %s\nvariables: %zu\n", header.timestamp ? "yes" : "no", header.variables.size());
  std::vector<std::vector<std::string>> rows = {{"datapool", "list", "variable", "type", "size", "unit"}};
  for (const DlfVariable& v : header.variables) {
    rows.push_back({Indexed(v.datapoolIndex, v.datapool), Indexed(v.listIndex, v.list), Indexed(v.varIndex, v.name),
                    v.typeText.empty() ? "-" : v.typeText, v.size > 0 ? std::to_string(v.size) : "-", v.unit});
  }
  // Each of the six columns is as wide as its longest cell, the title row included; for example,
  // "datapool" (8) against a cell "3 dp" (4) gives the cell 4 spaces of padding.
  std::vector<size_t> widths(6, 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < 6; ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (size_t i = 0; i < 6; ++i) {
      line += " " + row[i];
      // The last column is never padded. Trailing spaces left by empty cells, such as an empty
      // unit, are cut off below.
      if (i < 5) line += std::string(widths[i] - row[i].size(), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    fprintf(out, "%s\n", line.c_str());
  }
  // A blank line separates one header's block from the next.
  fputc('\n', out);
}

void WriteJson(const std::string& file, const DlfSegment& header, FILE* out) {
  // Indices are written as they are, so a missing one shows as a negative number rather than being
  // left out as it is in the text table.
  std::string line = "{\"file\":" + JsonString(file) + ",\"offset\":" + std::to_string(header.offset) +
                     ",\"job\":" + JsonString(header.jobName) + ",\"comment\":" + JsonString(header.comment) +
                     ",\"format\":" + std::to_string(header.format) +
                     ",\"formatName\":" + JsonString(FormatName(header.format)) +
                     ",\"maxSize\":" + std::to_string(header.maxSize) + ",\"created\":" + JsonString(header.dateTime) +
                     ",\"timestamps\":" + (header.timestamp ? "true" : "false") + ",\"variables\":[";
  for (size_t i = 0; i < header.variables.size(); ++i) {
    const DlfVariable& v = header.variables[i];
    if (i > 0) line += ',';
    line += "{\"datapool\":" + JsonString(v.datapool) + ",\"datapoolIndex\":" + std::to_string(v.datapoolIndex) +
            ",\"list\":" + JsonString(v.list) + ",\"listIndex\":" + std::to_string(v.listIndex) +
            ",\"name\":" + JsonString(v.name) + ",\"index\":" + std::to_string(v.varIndex) +
            ",\"type\":" + JsonString(v.typeText) + ",\"size\":" + std::to_string(v.size) +
            ",\"unit\":" + JsonString(v.unit) + "}";
  }
  line += "]}\n";
  // The whole object goes out in one call, one line per header.
  fputs(line.c_str(), out);
}

}  // namespace

void WriteHeader(const std::string& file, const DlfSegment& header, bool json, FILE* out) {
  if (json) {
    WriteJson(file, header, out);
  } else {
    WriteText(file, header, out);
  }
}

}  // namespace kmard
