// A job file read back for people: its settings as stored, and their meaning in
// words. Nothing is resolved against the datapools, so any job file can be shown.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kmard::ctl {

struct JobVariable {
  std::string datapool, list, name, hysteresis;
};

struct JobCondition {
  std::string datapool, list, variable, logic, hysteresis, threshold, concatenation;
};

struct JobFileSettings {
  std::string path;
  // The values as stored; nothing when the key is missing.
  std::optional<std::string> active, name, format, memSize, sampleTime, timestamp, comment, mechanism, trigger;
  std::vector<JobVariable> variables;
  std::vector<JobCondition> masterConditions;
  std::vector<JobCondition> saveConditions;
  // Every block the three counts announce was found.
  bool complete = true;
};

// Reads the job file at path with the job lookups. False with the reason when it
// cannot be opened.
bool ReadJobFile(const std::string& path, JobFileSettings& out, std::string& error);

// ACTIVE as the configuration methods read it: a value that does not begin with
// a number counts as 0.
bool IsActive(const JobFileSettings& job);

// The job files of a folder: the names of its regular files ending in ".dlc",
// without that ending, sorted. False with the reason when the folder cannot be read.
bool ListJobFiles(const std::string& folder, std::vector<std::string>& names, std::string& error);

// Words for the stored numbers: "csv", "time-and-condition", "1.5 s", "64 KiB".
std::string FormatName(const std::string& stored);
std::string MechanismName(const std::string& stored);
std::string DurationText(const std::string& storedMs);
std::string SizeText(const std::string& storedBytes);
// "vehicle/dyn/speed >= 50 (hysteresis 2)".
std::string ConditionText(const JobCondition& condition);
// "vehicle/dyn/speed".
std::string VariableText(const JobVariable& variable);

}  // namespace kmard::ctl
