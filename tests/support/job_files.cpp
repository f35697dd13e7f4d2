/*
 * Turns a JobDescription into the text of a DLC job file. The file has a JOBOPTIONS and a
 * FILEHEADER section, then one numbered SAMPLECONDITION section for each logged variable, then the
 * master save conditions and the save conditions. Each list is numbered from 1 after its count.
 * Split breaks every "pool/list/variable" reference into the three keys the file writes
 * separately. Conditions writes both condition lists in one key layout under different headers.
 */
#include "support/job_files.h"

#include <sstream>

namespace kmard::test {
namespace {

struct Reference {
  std::string pool, list, variable;
};

// Splits at the first two slashes, so "vehicle/dyn/speed" gives pool "vehicle", list "dyn" and
// variable "speed".
Reference Split(const std::string& path) {
  const size_t a = path.find('/');
  const size_t b = path.find('/', a + 1);
  return {path.substr(0, a), path.substr(a + 1, b - a - 1), path.substr(b + 1)};
}

// Sections are numbered from header1, for example MASTERSAVECONDITION1, and count only within
// their own list.
void Conditions(std::ostringstream& s, const char* header, const std::vector<JobCondition>& conditions) {
  for (size_t i = 0; i < conditions.size(); ++i) {
    const JobCondition& c = conditions[i];
    const Reference r = Split(c.variable);
    s << "[" << header << i + 1 << "]\nVARIABLENAME=" << r.variable << "\nDATAPOOL=" << r.pool << "\nLIST=" << r.list
      << "\nLOGIC=" << c.logic << "\nHYSTERESIS=" << c.hysteresis << "\nTHRESHOLD=" << c.threshold
      << "\nCONCATENATION=" << c.concatenation << "\n";
  }
}

}  // namespace

std::string JobFileText(const JobDescription& job) {
  std::ostringstream s;
  // ACTIVE is written as 0 whatever the description holds.
  s << "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=" << job.name << "\nLFFORMAT=" << job.format << "\nMEMSIZE=" << job.memSize
    << "\nBASIC_SAMPLE_TIME=" << job.basicSampleTime << "\nTIMESTAMP=" << job.timestamp
    << "\n[FILEHEADER]\nCOMMENT=" << job.comment << "\n[SAMPLECONDITIONS]\nNUMCONDITIONS=" << job.variables.size()
    << "\n";
  for (size_t i = 0; i < job.variables.size(); ++i) {
    const Reference r = Split(job.variables[i]);
    // Every sample condition gets the same saveHysteresis from the description.
    s << "[SAMPLECONDITION" << i + 1 << "]\nNAME=" << r.variable << "\nDATAPOOL=" << r.pool << "\nLIST=" << r.list
      << "\nSAVEHYSTERESIS=" << job.saveHysteresis << "\n";
  }
  s << "[MASTERSAVECONDITIONS]\nNUMMASTERSAVECONDITIONS=" << job.master.size() << "\n";
  Conditions(s, "MASTERSAVECONDITION", job.master);
  s << "[SAVECONDITIONS]\nLOG_MECHANISM=" << job.mechanism << "\nTRIGGERTIME=" << job.triggerTime
    << "\nNUMSAVECONDITIONS=" << job.save.size() << "\n";
  Conditions(s, "SAVECONDITION", job.save);
  return s.str();
}

}  // namespace kmard::test
