// A job file read back for people: its settings as stored, and their meaning in
// words. Nothing is resolved against the datapools, so any job file can be shown.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobconfig/dlc_content.h"

namespace kmard::ctl {

using kmard::IsActive;
using kmard::JobCondition;
using kmard::JobFileSettings;
using kmard::JobVariable;

// Reads the job file at path (jobconfig/dlc_content.h). False with the reason
// when it cannot be opened.
bool ReadJobFile(const std::string& path, JobFileSettings& out, std::string& error);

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
