#include "table_output.h"

#include <cmath>

#include "common/data_types.h"

namespace kmard {
namespace {

void PutLine(const std::string& line, FILE* out) {
  fwrite(line.data(), 1, line.size(), out);
  fputc('\n', out);
}

void AppendCsvField(std::string& line, const std::string& text) {
  bool plain = true;
  for (char c : text) plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
  if (plain) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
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

bool NumericType(int32_t typeId) { return typeId >= kDataTypeUint8 && typeId <= kDataTypeFloat32; }

}  // namespace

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

void ColumnMap::Map(const DlfSegment& segment) {
  of_.assign(segment.variables.size(), kHidden);
  for (size_t v = 0; v < segment.variables.size(); ++v) {
    const DlfVariable& variable = segment.variables[v];
    if (!selection_.Selected(variable)) continue;
    const auto found = index_.emplace(variable.TitleWithUnit(), titles_.size());
    if (found.second) {
      titles_.push_back(found.first->first);
      kinds_.push_back(NumericType(variable.typeId) ? Kind::kNumber : Kind::kText);
    }
    of_[v] = found.first->second;
  }
}

void CsvOutput::Columns(const DlfSegment& segment) { columns_.Map(segment); }

void CsvOutput::TitleRow() {
  line_ = "time";
  for (const std::string& title : columns_.Titles()) {
    line_ += ',';
    AppendCsvField(line_, title);
  }
  PutLine(line_, out_);
  titled_ = columns_.Titles().size();
  anyTitle_ = true;
}

void CsvOutput::Dataset(const DlfDataset& dataset) {
  if (ShowsNothing()) return;
  if (!anyTitle_ || columns_.Titles().size() > titled_) TitleRow();
  cells_.assign(titled_, nullptr);
  for (const DlfValue& value : dataset.values) {
    const size_t column = columns_.Of(value.variable);
    if (column != ColumnMap::kHidden) cells_[column] = &value;
  }
  line_.clear();
  if (dataset.hasTime) times_.Append(line_, dataset.seconds, dataset.milliseconds);
  for (const DlfValue* cell : cells_) {
    line_ += ',';
    if (cell == nullptr) continue;
    if (cell->IsNumber()) {
      cell->AppendText(line_);
    } else {
      AppendCsvField(line_, cell->Text());
    }
  }
  line_ += '\n';
  fwrite(line_.data(), 1, line_.size(), out_);
}

int CsvOutput::Finish(std::string&) {
  if (!anyTitle_) TitleRow();
  return 0;
}

void JsonOutput::Dataset(const DlfDataset& dataset) {
  if (ShowsNothing()) return;
  line_ = "{\"offset\":";
  line_ += std::to_string(dataset.offset);
  line_ += ",\"time\":";
  if (dataset.hasTime) {
    line_ += '"';
    times_.Append(line_, dataset.seconds, dataset.milliseconds);
    line_ += "\",\"epoch\":";
    line_ += std::to_string(dataset.seconds);
    if (dataset.milliseconds >= 0) {
      char fraction[8];
      snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(dataset.milliseconds % 1000));
      line_ += fraction;
    }
  } else {
    line_ += "null";
  }
  line_ += ",\"values\":{";
  bool first = true;
  for (const DlfValue& value : dataset.values) {
    const size_t column = columns_.Of(value.variable);
    if (column == ColumnMap::kHidden) continue;
    if (!first) line_ += ',';
    first = false;
    line_ += quotedTitles_[column];
    line_ += ':';
    if (columns_.KindOf(column) == ColumnMap::Kind::kText) {
      line_ += JsonString(value.Text());
    } else if (value.IsNumber() && std::isfinite(value.Number())) {
      value.AppendText(line_);
    } else {
      line_ += "null";  // no JSON number for it: infinities, NaN, text under a numeric title
    }
  }
  line_ += "}}\n";
  fwrite(line_.data(), 1, line_.size(), out_);
}

void JsonOutput::Columns(const DlfSegment& segment) {
  columns_.Map(segment);
  while (quotedTitles_.size() < columns_.Titles().size()) {
    quotedTitles_.push_back(JsonString(columns_.Titles()[quotedTitles_.size()]));
  }
}

}  // namespace kmard
