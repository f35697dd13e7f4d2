// kmard._dlf: DLF files read with the streaming decoder that dlfdump uses,
// into one typed column per variable (numpy arrays built once at the end).
// The file is decoded without the interpreter lock, piece by piece; memory is
// the columns, not the file.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "common/log_kinds.h"
#include "dlfread/dlf_decoder.h"
#include "logformat/dlf_format.h"

namespace py = pybind11;

namespace kmard::python {
namespace {

constexpr size_t kChunk = 256 * 1024;

// One column: the values of one "datapool/list/variable [unit]" over all rows.
// A column whose type the header names keeps it; one without (csv titles)
// takes the narrowest of int64, float64, text and bytes that holds its values.
class Column {
 public:
  enum class Store { kInt, kReal, kText, kBytes };

  Column(const DlfVariable& variable)
      : title_(variable.TitleWithUnit()),
        unit_(variable.unit),
        typeText_(variable.typeText),
        typeId_(variable.typeId),
        typed_(variable.typeId >= kDataTypeUint8 && variable.typeId <= kDataTypeString),
        store_(StoreOf(variable.typeId)) {}

  void Set(size_t row, const DlfValue& value) {
    Pad(row);
    switch (value.kind) {
      case DlfValue::Kind::kUnsigned:
        if (store_ == Store::kInt && value.unsignedValue <= static_cast<uint64_t>(INT64_MAX)) {
          ints_.push_back(static_cast<int64_t>(value.unsignedValue));
        } else {
          PushNumber(value);
        }
        break;
      case DlfValue::Kind::kSigned:
        if (store_ == Store::kInt) {
          ints_.push_back(value.signedValue);
        } else {
          PushNumber(value);
        }
        break;
      case DlfValue::Kind::kReal:
        PushNumber(value);
        break;
      case DlfValue::Kind::kText:
        if (store_ != Store::kText && store_ != Store::kBytes) Promote(Store::kText);
        texts_.push_back(value.bytes);
        break;
      case DlfValue::Kind::kBytes:
        if (store_ != Store::kBytes) Promote(Store::kBytes);
        texts_.push_back(value.bytes);
        break;
    }
    present_.push_back(1);
  }

  // Fills the rows before row with "no value".
  void Pad(size_t row) {
    while (present_.size() < row) {
      present_.push_back(0);
      switch (store_) {
        case Store::kInt:
          ints_.push_back(0);
          break;
        case Store::kReal:
          reals_.push_back(std::numeric_limits<double>::quiet_NaN());
          break;
        default:
          texts_.emplace_back();
          break;
      }
    }
  }

  py::dict ToPython(size_t rows) {
    Pad(rows);
    py::dict column;
    column["title"] = title_;
    column["unit"] = unit_;
    column["type"] = typeText_;
    column["type_id"] = typed_ ? typeId_ : 0;  // 0: the header names no type (csv)
    column["present"] = py::array_t<bool>(present_.size(), reinterpret_cast<const bool*>(present_.data()));
    column["values"] = Values();
    return column;
  }

 private:
  static Store StoreOf(int32_t typeId) {
    switch (typeId) {
      case kDataTypeFloat32:
        return Store::kReal;
      case kDataTypeAoByte:
        return Store::kBytes;
      case kDataTypeString:
        return Store::kText;
      default:
        return Store::kInt;  // the integer types, and csv columns until a value says otherwise
    }
  }

  void PushNumber(const DlfValue& value) {
    if (store_ == Store::kInt) Promote(Store::kReal);
    if (store_ == Store::kReal) {
      reals_.push_back(value.Number());
    } else {
      texts_.push_back(value.Text());
    }
  }

  // Converts what is stored to a wider store: int → real → text → bytes.
  void Promote(Store to) {
    if (store_ == Store::kInt && to == Store::kReal) {
      for (size_t i = 0; i < ints_.size(); ++i) {
        reals_.push_back(present_[i] ? static_cast<double>(ints_[i]) : std::numeric_limits<double>::quiet_NaN());
      }
    } else if (store_ == Store::kInt || store_ == Store::kReal) {
      DlfValue number;
      const size_t count = store_ == Store::kInt ? ints_.size() : reals_.size();
      for (size_t i = 0; i < count; ++i) {
        if (!present_[i]) {
          texts_.emplace_back();
          continue;
        }
        number.kind = store_ == Store::kInt ? DlfValue::Kind::kSigned : DlfValue::Kind::kReal;
        number.signedValue = store_ == Store::kInt ? ints_[i] : 0;
        number.realValue = store_ == Store::kReal ? reals_[i] : 0;
        texts_.push_back(number.Text());
      }
    }
    ints_.clear();
    ints_.shrink_to_fit();
    if (to != Store::kReal) {
      reals_.clear();
      reals_.shrink_to_fit();
    }
    store_ = to;
  }

  template <typename T>
  py::array Narrow() const {
    py::array_t<T> array(ints_.size());
    T* out = array.mutable_data();
    for (size_t i = 0; i < ints_.size(); ++i) out[i] = static_cast<T>(ints_[i]);
    return std::move(array);
  }

  py::object Text(size_t i) const {
    if (!present_[i]) return py::none();
    const std::string& s = texts_[i];
    if (store_ == Store::kBytes) return py::bytes(s);
    // Text that is no UTF-8 keeps each byte as the code point of the same value.
    PyObject* text = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    if (text == nullptr) {
      PyErr_Clear();
      text = PyUnicode_DecodeLatin1(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    }
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
  }

  py::array Values() const {
    switch (store_) {
      case Store::kInt:
        if (typed_) {
          switch (typeId_) {
            case kDataTypeUint8:
              return Narrow<uint8_t>();
            case kDataTypeSint8:
              return Narrow<int8_t>();
            case kDataTypeUint16:
              return Narrow<uint16_t>();
            case kDataTypeSint16:
              return Narrow<int16_t>();
            case kDataTypeUint32:
              return Narrow<uint32_t>();
            case kDataTypeSint32:
              return Narrow<int32_t>();
            default:
              break;
          }
        }
        return py::array_t<int64_t>(ints_.size(), ints_.data());
      case Store::kReal:
        if (typed_ && typeId_ == kDataTypeFloat32) {
          py::array_t<float> array(reals_.size());
          float* out = array.mutable_data();
          for (size_t i = 0; i < reals_.size(); ++i) out[i] = static_cast<float>(reals_[i]);
          return std::move(array);
        }
        return py::array_t<double>(reals_.size(), reals_.data());
      default: {
        py::array array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(texts_.size())});
        auto** out = static_cast<PyObject**>(array.mutable_data());
        for (size_t i = 0; i < texts_.size(); ++i) {
          Py_XDECREF(out[i]);
          out[i] = Text(i).release().ptr();
        }
        return array;
      }
    }
  }

  std::string title_;
  std::string unit_;
  std::string typeText_;
  int32_t typeId_;
  bool typed_;
  Store store_;
  std::vector<uint8_t> present_;
  std::vector<int64_t> ints_;
  std::vector<double> reals_;
  std::vector<std::string> texts_;
};

struct Problem {
  uint64_t offset;
  std::string text;
  bool torn;
};

// Collects what the decoder finds: headers, one row per dataset, problems.
class Collector : public DlfSink {
 public:
  void Header(const DlfSegment& header) override {
    headers_.push_back(header);
    localTime_ = header.format == NumberOf(LogFormat::kAsciiStd) || header.format == NumberOf(LogFormat::kAsciiCsv);
  }

  void Columns(const DlfSegment& segment) override {
    of_.assign(segment.variables.size(), 0);
    for (size_t v = 0; v < segment.variables.size(); ++v) {
      const DlfVariable& variable = segment.variables[v];
      const auto found = index_.emplace(variable.TitleWithUnit(), columns_.size());
      if (found.second) columns_.emplace_back(variable);
      of_[v] = found.first->second;
    }
    ++segment_;
  }

  void Dataset(DlfDataset& dataset) override {
    const size_t row = offsets_.size();
    offsets_.push_back(dataset.offset);
    hasTime_.push_back(dataset.hasTime ? 1 : 0);
    times_.push_back(dataset.hasTime ? dataset.seconds * 1000 + std::max(dataset.milliseconds, 0) : 0);
    segments_.push_back(segment_ - 1);
    local_.push_back(localTime_ && dataset.hasTime ? 1 : 0);
    wall_.push_back(local_.back() ? WallMs(dataset) : 0);
    for (const DlfValue& value : dataset.values) {
      if (value.variable < of_.size()) columns_[of_[value.variable]].Set(row, value);
    }
  }

  void Problem(const DlfProblem& problem) override {
    problems_.push_back({problem.offset, problem.text, problem.torn});
  }

  py::dict ToPython() {
    const size_t rows = offsets_.size();
    py::dict file;
    py::list headers;
    for (const DlfSegment& h : headers_) {
      py::list variables;
      for (const DlfVariable& v : h.variables) {
        py::dict variable;
        variable["datapool"] = v.datapool;
        variable["list"] = v.list;
        variable["name"] = v.name;
        variable["unit"] = v.unit;
        variable["type"] = v.typeText;
        variable["size"] = v.size;
        variable["datapool_index"] = v.datapoolIndex;
        variable["list_index"] = v.listIndex;
        variable["index"] = v.varIndex;
        variable["title"] = v.TitleWithUnit();
        variables.append(variable);
      }
      py::dict header;
      header["offset"] = h.offset;
      header["format"] = h.format;
      header["job"] = h.jobName;
      header["comment"] = h.comment;
      header["date_time"] = h.dateTime;
      header["max_size"] = h.maxSize;
      header["timestamp"] = h.timestamp;
      header["variables"] = variables;
      headers.append(header);
    }
    file["headers"] = headers;
    file["offset"] = py::array_t<uint64_t>(rows, offsets_.data());
    file["time_ms"] = py::array_t<int64_t>(rows, times_.data());
    file["has_time"] = py::array_t<bool>(rows, reinterpret_cast<const bool*>(hasTime_.data()));
    file["segment"] = py::array_t<int32_t>(rows, segments_.data());
    file["local"] = py::array_t<bool>(rows, reinterpret_cast<const bool*>(local_.data()));
    file["wall_ms"] = py::array_t<int64_t>(rows, wall_.data());
    py::list columns;
    for (Column& column : columns_) columns.append(column.ToPython(rows));
    file["columns"] = columns;
    py::list problems;
    for (const struct Problem& p : problems_) problems.append(py::make_tuple(p.offset, p.text, p.torn));
    file["problems"] = problems;
    return file;
  }

 private:
  std::vector<DlfSegment> headers_;
  std::map<std::string, size_t> index_;
  std::vector<Column> columns_;
  std::vector<size_t> of_;  // column of each variable of the current segment
  int32_t segment_ = 0;
  std::vector<uint64_t> offsets_;
  std::vector<int64_t> times_;
  std::vector<uint8_t> hasTime_;
  std::vector<int32_t> segments_;
  std::vector<struct Problem> problems_;
  // Std and csv write the time of day as the writer's local time; the decoder
  // reads it in this process's zone. Its wall-clock reading is kept as well,
  // so that it can be placed in the zone the writer used instead.
  bool localTime_ = false;
  std::vector<uint8_t> local_;
  std::vector<int64_t> wall_;
  int64_t wallSeconds_ = INT64_MIN;  // the last second converted, and its wall-clock reading
  int64_t wallOf_ = 0;

  // The wall-clock time (as if in UTC) at which this process's zone shows dataset's time.
  int64_t WallMs(const DlfDataset& dataset) {
    if (dataset.seconds != wallSeconds_) {
      const time_t t = static_cast<time_t>(dataset.seconds);
      struct tm local;
      wallSeconds_ = dataset.seconds;
      wallOf_ = localtime_r(&t, &local) != nullptr ? static_cast<int64_t>(timegm(&local)) : dataset.seconds;
    }
    return wallOf_ * 1000 + std::max(dataset.milliseconds, 0);
  }
};

// Closes the file at scope end.
class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// limit: 0 reads the whole file; otherwise at most limit bytes, without a
// report of the piece cut there (a look at the header and the first datasets).
py::dict ReadFile(const std::string& path, uint64_t limit) {
  Collector collector;
  int error = 0;
  {
    py::gil_scoped_release unlocked;
    File file(path);
    if (file.fd() < 0) {
      error = errno;
    } else {
      DlfDecoder decoder(collector);
      std::vector<char> chunk(kChunk);
      uint64_t fed = 0;
      while (true) {
        const size_t want = limit == 0 ? chunk.size() : static_cast<size_t>(std::min<uint64_t>(chunk.size(), limit - fed));
        if (limit != 0 && want == 0) break;
        const ssize_t n = read(file.fd(), chunk.data(), want);
        if (n > 0) {
          decoder.Feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
          fed += static_cast<uint64_t>(n);
        } else if (n == 0) {
          decoder.Finish();
          break;
        } else if (errno != EINTR) {
          error = errno;
          break;
        }
      }
    }
  }
  if (error != 0) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  return collector.ToPython();
}

// The words, keys and record head of the layout, for programs that write DLF
// files of their own (benchmarks, test files) instead of spelling them again.
void AddLayout(py::module_& m) {
  auto text = [&m](const char* name, std::string_view value) { m.attr(name) = std::string(value); };
  text("LINE_END", dlf::kLineEnd);
  text("HEADER_START", dlf::kHeaderStart);
  text("DATA_START_WORD", dlf::kDataStartWord);
  text("KEY_LOG_FILE", dlf::kKeyLogFile);
  text("KEY_LOG_FILE_FORMAT", dlf::kKeyLogFileFormat);
  text("KEY_COMMENT", dlf::kKeyComment);
  text("KEY_MAX_SIZE", dlf::kKeyMaxSize);
  text("KEY_DATE_TIME", dlf::kKeyDateTime);
  text("FILE_INFO_LINE", dlf::kFileInfoLine);
  text("KEY_TIMESTAMP", dlf::kKeyTimestamp);
  text("KEY_DATAPOOL", dlf::kKeyDatapool);
  text("KEY_LIST", dlf::kKeyList);
  text("KEY_VARIABLE", dlf::kKeyVariable);
  text("VAR_TYPE", dlf::kVarType);
  text("VAR_SIZE", dlf::kVarSize);
  text("VAR_UNIT", dlf::kVarUnit);
  text("TITLE_TIMESTAMP", dlf::kTitleTimestamp);
  text("TITLE_LEVEL", dlf::kTitleLevel);
  text("SEPARATOR", std::string_view(&dlf::kSeparator, 1));
  text("QV7_DATASET_START", dlf::kQv7DatasetStart);
  text("STD_ID_START", dlf::kStdIdStart);
  text("STD_ID_END", dlf::kStdIdEnd);
  m.attr("RECORD_MARK") = dlf::kRecordMark;
  m.attr("RECORD_LENGTH_BIAS") = dlf::kRecordLengthBias;
  m.attr("KIND_Z2E") = dlf::NumberOf(dlf::RecordKind::kZ2e);
  m.attr("KIND_Z2E_STAMPED") = dlf::NumberOf(dlf::RecordKind::kZ2eStamped);
  m.attr("KIND_QV9") = dlf::NumberOf(dlf::RecordKind::kQv9);
  m.attr("KIND_QV9_STAMPED") = dlf::NumberOf(dlf::RecordKind::kQv9Stamped);
}

}  // namespace
}  // namespace kmard::python

PYBIND11_MODULE(_dlf, m) {
  m.doc() = "DLF files of kmard read with its streaming decoder (use the kmard package)";
  m.def("read_file", &kmard::python::ReadFile, py::arg("path"), py::arg("limit") = 0,
        "Decodes the DLF file at path: headers, per-dataset offset, time and segment, one typed column per "
        "variable with its present mask, and the problems met.");
  kmard::python::AddLayout(m);
}
