// Where a job's DLC file lives, and which names and texts from outside may go into one.
#pragma once
#include <string>

namespace kmard {

// "<folder>/<jobName>.dlc". The folder is used as configured: a trailing slash
// gives a doubled one, which names the same file.
std::string DlcPathOf(const std::string& folder, const std::string& jobName);

// The backup file used while a block is inserted: the DLC path with ".bak".
std::string DlcBackupPathOf(const std::string& dlcPath);

// Job name rule, applied to the first argument of every job method and by the
// job start. A name holding ".dlc" anywhere loses its last four characters, so
// "trip" and "trip.dlc" name the same job. Returns false when the shortened name
// holds a blank, or a '/', CR or LF (which would leave the folder or split a line).
bool ApplyJobNameRule(std::string& name);
// The same rule on a terminated name buffer, shortened in place.
bool ApplyJobNameRule(char* name);

// Datapool, list and variable names stored in a job file: no blank, '/', CR or LF.
bool IsValidStoredName(const std::string& name);

// Free text stored on one line (the comment): no CR or LF.
bool IsValidLineText(const std::string& text);

}  // namespace kmard
