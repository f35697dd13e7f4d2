/*
 * Gathers a log job's counters into JobStatusFigures and prints them as one ';'-separated status
 * answer. JobStatusOf reads the DLF stream statistics, its trouble record and the writer's drop
 * count. FormatJobStatus prints the numbers in a fixed order, with the last dataset time from
 * IsoLocalTime, and appends the error text last through BusText, which uses SequenceAt to keep it
 * valid UTF-8.
 */
#include "jobprocess/job_status.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace kmard {
namespace {

// Length of the UTF-8 sequence at text[at], or 0 when none starts there.
size_t SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  // ASCII is one byte. Continuation bytes 0x80 to 0xBF, 0xC0, 0xC1 and leads above 0xF4 fall to
  // the final else and return 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else
    return 0;
  // A sequence cut off by the end of text counts as invalid, not as a shorter character.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) > 0x9F) ||
      (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) > 0x8F)) {
    return 0;
  }
  return length;
}

// Valid UTF-8 of at most room bytes, cut only between characters.
std::string BusText(const std::string& text, size_t room) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceAt(text, at);
    const size_t take = length == 0 ? 1 : length;
    // Stops at the first piece that would overflow room, so a character is never split: with room
    // 3 and two 2-byte "ä", only the first is taken.
    if (out.size() + take > room) break;
    // An invalid byte costs one byte of room and becomes '?'. The scan resumes at the next byte,
    // so 0xC3 followed by '(' yields "?(".
    if (length == 0) {
      out += '?';
    } else {
      out.append(text, at, length);
    }
    at += take;
  }
  return out;
}

}  // namespace

JobStatusFigures JobStatusOf(const LogJob& job, const std::string& dlfPath) {
  JobStatusFigures figures;
  const DlfStreamStats& stats = job.dlfFile.Stats();
  figures.written = stats.written;
  figures.full = stats.fullWritten;
  figures.lastMs = stats.lastWrittenMs;
  figures.dropped = job.writer.Dropped();
  figures.errors = job.dlfFile.Trouble().Count();
  figures.lost = stats.lost;
  figures.error = job.dlfFile.Trouble().LastError();
  figures.periodMs = job.basicSampleTime;
  figures.missed = job.missedSamples;
  const int64_t position = job.dlfFile.Position();
  struct stat st;
  // The stream position also counts bytes still buffered. Otherwise the size on disk is used, and
  // bytes stays 0 when stat fails too.
  if (position >= 0) {
    figures.bytes = static_cast<uint64_t>(position);
  } else if (stat(dlfPath.c_str(), &st) == 0) {
    figures.bytes = static_cast<uint64_t>(st.st_size);
  }
  return figures;
}

std::string IsoLocalTime(int64_t epochMs) {
  const time_t seconds = static_cast<time_t>(epochMs / 1000);
  tm local;
  if (localtime_r(&seconds, &local) == nullptr) return "-";
  char date[32];
  char offset[8];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // "+0100" becomes "+01:00", the extended form that goes with the extended date and time.
  if (strftime(offset, sizeof offset, "%z", &local) == 5) {
    // With 5 characters such as "+0100", the terminator moves to index 6 and the minute digits
    // shift right to free index 3 for the colon.
    offset[6] = '\0';
    offset[5] = offset[4];
    offset[4] = offset[3];
    offset[3] = ':';
  }
  char text[64];
  snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(epochMs % 1000), offset);
  return text;
}

std::string FormatJobStatus(const JobStatusFigures& figures, size_t maxLength) {
  char head[512];
  // The string returned by IsoLocalTime lives until this call ends, so snprintf can read its
  // c_str. A negative lastMs prints "-".
  snprintf(head, sizeof head,
           "OK;written=%llu;full=%llu;dropped=%llu;errors=%llu;lost=%llu;bytes=%llu;last=%s;period_ms=%lu;missed=%llu;"
           "error=",
           static_cast<unsigned long long>(figures.written), static_cast<unsigned long long>(figures.full),
           static_cast<unsigned long long>(figures.dropped), static_cast<unsigned long long>(figures.errors),
           static_cast<unsigned long long>(figures.lost), static_cast<unsigned long long>(figures.bytes),
           figures.lastMs < 0 ? "-" : IsoLocalTime(figures.lastMs).c_str(),
           static_cast<unsigned long>(figures.periodMs), static_cast<unsigned long long>(figures.missed));
  std::string answer = head;
  // The head is kept whole. Only the error text is fitted into the room maxLength leaves after it.
  if (answer.size() < maxLength) answer += BusText(figures.error, maxLength - answer.size());
  return answer;
}

}  // namespace kmard
