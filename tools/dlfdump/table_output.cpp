#include "table_output.h"

#include <charconv>
#include <cmath>
#include <map>

#include "dlfread/dataset_time.h"

namespace kmard {
namespace {

void PutLine(const std::string& line, FILE* out) {
  fwrite(line.data(), 1, line.size(), out);
  fputc('\n', out);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return 0;
  }
  return length;
}

// A JSON string; bytes that are no UTF-8 are written as the code points of the same value.
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8Length(text, i);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c >= 0x20 && length > 0) {
      json.append(text, i, length);
      i += length;
      continue;
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      json += escape;
    }
    ++i;
  }
  return json + "\"";
}

std::string JsonValue(const DlfValue& value) {
  switch (value.kind) {
    case DlfValue::Kind::kUnsigned:
    case DlfValue::Kind::kSigned:
      return value.Text();
    case DlfValue::Kind::kReal:
      return std::isfinite(value.realValue) ? value.Text() : "null";
    default:
      return JsonString(value.Text());
  }
}

}  // namespace

Columns ColumnsOf(const DlfContent& content) {
  Columns columns;
  std::map<std::string, size_t> index;
  for (const DlfSegment& segment : content.segments) {
    std::vector<size_t> ofSegment;
    for (const DlfVariable& variable : segment.variables) {
      const std::string title = variable.TitleWithUnit();
      const auto found = index.emplace(title, columns.titles.size());
      if (found.second) columns.titles.push_back(title);
      ofSegment.push_back(found.first->second);
    }
    columns.ofSegment.push_back(std::move(ofSegment));
  }
  return columns;
}

std::string TimeText(const DlfDataset& dataset) {
  return dataset.hasTime ? LocalTimeText(dataset.seconds, dataset.milliseconds) : std::string();
}

void WriteCsv(const DlfContent& content, FILE* out) {
  const Columns columns = ColumnsOf(content);
  std::string line = "time";
  for (const std::string& title : columns.titles) line += "," + CsvField(title);
  PutLine(line, out);
  std::vector<std::string> cells(columns.titles.size());
  for (size_t s = 0; s < content.segments.size(); ++s) {
    for (const DlfDataset& dataset : content.segments[s].datasets) {
      for (std::string& cell : cells) cell.clear();
      for (const DlfValue& value : dataset.values) cells[columns.ofSegment[s][value.variable]] = value.Text();
      line = TimeText(dataset);
      for (const std::string& cell : cells) line += "," + CsvField(cell);
      PutLine(line, out);
    }
  }
}

void WriteJsonLines(const DlfContent& content, FILE* out) {
  const Columns columns = ColumnsOf(content);
  for (size_t s = 0; s < content.segments.size(); ++s) {
    for (const DlfDataset& dataset : content.segments[s].datasets) {
      std::string line = "{\"offset\":" + std::to_string(dataset.offset) + ",\"time\":";
      if (dataset.hasTime) {
        line += JsonString(TimeText(dataset)) + ",\"epoch\":" + std::to_string(dataset.seconds);
        if (dataset.milliseconds >= 0) {
          char fraction[8];
          snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(dataset.milliseconds % 1000));
          line += fraction;
        }
      } else {
        line += "null";
      }
      line += ",\"values\":{";
      bool first = true;
      for (const DlfValue& value : dataset.values) {
        if (!first) line += ",";
        first = false;
        line += JsonString(columns.titles[columns.ofSegment[s][value.variable]]) + ":" + JsonValue(value);
      }
      PutLine(line + "}}", out);
    }
  }
}

}  // namespace kmard
