// Finding every reason why a job file would not start, each with its line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "datapool/records.h"
#include "jobconfig/dlc_schema.h"

namespace kmard::ctl {

struct Problem {
  int line;  // 1-based; 0 when the problem lies on no line (a missing key)
  std::string text;
  bool warning = false;  // the job starts, but will not log as meant
};

// Walks an open job file in the order in which the job loader reads it, with the
// same key lookups, number rules, operator tables and catalogue lookups, and
// notes every problem that would make the start fail. Up to the first problem it
// takes exactly the loader's steps, so the first problem it notes is the one the
// loader stops at; after a problem it goes on where the loader would have gone
// next, or at the next block, to find the others.
class JobFileDiagnosis {
 public:
  // catalog: where datapool, list and variable names are looked up, built;
  // nullptr when it could not be, and names are not looked up.
  JobFileDiagnosis(FILE* file, DatapoolCatalog* catalog);

  // The ACTIVE key that the start reads first: present and 0.
  void CheckActive();
  // Everything the loader reads: counts, job options and the three kinds of block.
  void CheckLoad();
  // Adds a problem found by the caller.
  void Add(int line, const std::string& text, bool warning = false) { problems_.push_back({line, text, warning}); }

  // Line and value of the first line that begins with key; false when there is none.
  bool Key(const char* key, int& line, std::string& value);
  bool LoadProblemsFound() const { return loadProblems_ > 0; }
  // The problems and warnings in line order (those on no line first).
  std::vector<Problem> Problems() const;

 private:
  bool Find(const char* key);
  bool FindNext(const char* key);
  int LineAt(long position) const;
  void LoadProblem(int line, const std::string& text);
  // "KEY=value" of the last lookup, for messages.
  std::string Shown(const char* key) const;
  void MissingInBlock(const char* key, int blockLine);
  // A number key: reports it missing or not a number; true with its value.
  bool Number(const char* key, int32_t& value, bool required);
  int32_t CountKey(const char* key, bool required, int& line);
  void CheckOptions();
  template <typename BlockCheck>
  void CheckBlocks(const dlc::BlockKind& kind, int32_t count, int countLine, BlockCheck check);
  bool CheckSampleBlock(int blockLine);
  bool CheckConditionBlock(int blockLine);
  bool CheckVariable(const char* nameKey, const std::string& name, int nameLine, int blockLine);
  std::string ListProblem(int32_t poolIndex, const std::string& pool, const std::string& list) const;

  FILE* file_;
  DatapoolCatalog* catalog_;
  bool resolveNames_;
  std::vector<long> lineEnds_;  // offset of every line feed
  std::vector<std::string> lines_;
  char value_[1024];
  int line_ = 0;  // line of the last successful lookup
  std::vector<Problem> problems_;
  int loadProblems_ = 0;
};

}  // namespace kmard::ctl
