// The layout of a DLF file, shared by the writers (logformat) and the reader
// (dlfread): the words and line keys of the text header, the line ends and
// separators of the ASCII datasets, and the record head of the binary formats.
// Header-only, so that the reader needs no link to the writers.
//
// A file is a sequence of segments. Each segment begins with a header: for csv
// the column title line (no line end of its own), for every other format the
// block from kHeaderStart to kDataStart. A restarted job appends a new header
// after the last dataset. ASCII datasets each begin with kLineEnd (QV7:
// kQv7DatasetStart) and end with kSeparator; binary records each begin with
// the record mark and their length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kmard::dlf {

// --- Text header ---
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderWord = "LOGFILE_HEADER";
constexpr std::string_view kDataStartWord = "DATASTART";
// A header block starts on a line of its own: the file is appended to.
constexpr std::string_view kHeaderStart = "\r\nLOGFILE_HEADER\r\n";
// The last line of a header block with the line end before it.
constexpr std::string_view kDataStart = "\r\nDATASTART\r\n";
// The keys of the block's lines, in the order written ("%s" is the value).
constexpr std::string_view kKeyLogFile = "LogFile;";
constexpr std::string_view kKeyLogFileFormat = "LogFileFormat;";
constexpr std::string_view kKeyComment = "Comment;";
constexpr std::string_view kKeyMaxSize = "MaxSize;";
constexpr std::string_view kKeyDateTime = "Date+Time;";
constexpr std::string_view kFileInfoLine = "FileInfo:";  // a colon, not a semicolon
constexpr std::string_view kKeyTimestamp = "Timestamp;";
constexpr std::string_view kKeyDatapool = "DP :";
constexpr std::string_view kKeyList = "Lst:";
constexpr std::string_view kKeyVariable = "Var:";
// The parts of a "Var:" line after its index and name.
constexpr std::string_view kVarType = ";Type:";
constexpr std::string_view kVarSize = ";Size:";
constexpr std::string_view kVarUnit = ";Unit:";
constexpr std::string_view kHeaderKeys[] = {kKeyLogFile,   kKeyLogFileFormat, kKeyComment,  kKeyMaxSize, kKeyDateTime,
                                            kFileInfoLine, kKeyTimestamp,     kKeyDatapool, kKeyList,    kKeyVariable};
// The csv title line: "Timestamp;" with time stamps, then one title per
// variable, "<datapool> > <list> > <variable> [<unit>];".
constexpr std::string_view kTitleTimestamp = "Timestamp;";
constexpr std::string_view kTitleLevel = " > ";

// --- ASCII datasets ---
constexpr char kSeparator = ';';
constexpr std::string_view kQv7DatasetStart = "\r\n$";
// A QV7 time stamp counts the seconds since this moment, 2000-01-01 00:00:00
// UTC (seconds since 1970).
constexpr int64_t kQv7Epoch = 946684800;
// Std entries: "[0x" datapool, list and variable index in hexadecimal "];" name ";" value ";".
constexpr std::string_view kStdIdStart = "[0x";
constexpr std::string_view kStdIdEnd = "];";

// --- Binary records (every number little-endian) ---
constexpr uint16_t kRecordMark = 1970;
constexpr uint8_t kRecordMarkLow = kRecordMark & 0xFF;  // first byte in the file, 0xB2
constexpr uint8_t kRecordMarkHigh = kRecordMark >> 8;   // 0x07
// Mark, length (the bytes after the length field) and header kind.
constexpr size_t kRecordHeadSize = 6;
constexpr size_t kRecordLengthAt = 2;
constexpr size_t kRecordKindAt = 4;
constexpr size_t kRecordLengthBias = 4;  // the length field counts the bytes after mark and length
constexpr size_t kMaxRecordSize = kRecordLengthBias + 0xFFFF;
// The size check of a binary record counts its head once more than is written.
constexpr uint32_t kRecordSizeCheckMargin = 6;

// Header kinds: whether a record carries a time stamp, and how.
enum class RecordKind : uint16_t {
  kZ2e = 0,          // no time stamp
  kZ2eStamped = 4,   // 4 bytes of seconds since 1970
  kQv9 = 16,         // no time stamp
  kQv9Stamped = 20,  // 4 bytes of seconds since 1970, 2 bytes of milliseconds
};
constexpr uint16_t NumberOf(RecordKind kind) { return static_cast<uint16_t>(kind); }
constexpr RecordKind KindOf(bool qv9, bool stamped) {
  return qv9 ? (stamped ? RecordKind::kQv9Stamped : RecordKind::kQv9)
             : (stamped ? RecordKind::kZ2eStamped : RecordKind::kZ2e);
}
constexpr bool IsRecordKind(uint16_t kind, bool qv9) {
  return kind == NumberOf(KindOf(qv9, false)) || kind == NumberOf(KindOf(qv9, true));
}
constexpr bool IsStamped(uint16_t kind) {
  return kind == NumberOf(RecordKind::kZ2eStamped) || kind == NumberOf(RecordKind::kQv9Stamped);
}
constexpr size_t kStampSecondsSize = 4;
constexpr size_t kStampMillisecondsSize = 2;  // QV9 only
// Where the entries of a record start.
constexpr size_t EntriesAt(uint16_t kind) {
  return kind == NumberOf(RecordKind::kQv9Stamped)   ? kRecordHeadSize + kStampSecondsSize + kStampMillisecondsSize
         : kind == NumberOf(RecordKind::kZ2eStamped) ? kRecordHeadSize + kStampSecondsSize
                                                     : kRecordHeadSize;
}
// An entry starts with the variable id: QV9 variable, list and datapool index
// (each mod 256) and a zero byte; Z2E variable and list index only.
constexpr size_t kQv9IdSize = 4;
constexpr size_t kZ2eIdSize = 2;
constexpr size_t IdSize(bool qv9) { return qv9 ? kQv9IdSize : kZ2eIdSize; }

}  // namespace kmard::dlf
