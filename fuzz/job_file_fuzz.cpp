// DLC job files: the job start's loader against a catalogue, the same loader
// collecting every problem as kmardctl check runs it, and kmardctl show's reading.
#include "datapool_tree.h"
#include "fuzz_input.h"
#include "jobprocess/log_job_loader.h"
#include "kmardctl/dlc_diagnosis.h"
#include "kmardctl/job_file.h"

using namespace kmard;

namespace {
// Built once for the whole run, as a job start builds it.
DatapoolCatalog& Catalogue() {
  static DatapoolCatalog catalog;
  return catalog;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::CatalogueFromFiles(Catalogue(), fuzz::FixedTree());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fuzz::OpenBytes(data, size);
  if (file == nullptr) return 0;
  LogJob job;
  LoadLogJob(file, Catalogue(), &job);
  ReleaseLogJob(&job);
  ctl::JobFileProblems problems(file);
  LoadLogJob(file, &Catalogue(), &job, problems);
  ReleaseLogJob(&job);
  problems.Problems();
  fclose(file);

  // kmardctl show reads the file by its path.
  static const std::string path = fuzz::WorkFolder() + "/job.dlc";
  fuzz::WriteBytes(path, data, size);
  ctl::JobFileSettings settings;
  std::string error;
  if (ctl::ReadJobFile(path, settings, error)) {
    for (const ctl::JobCondition& c : settings.saveConditions) ctl::ConditionText(c);
    if (settings.sampleTime) ctl::DurationText(*settings.sampleTime);
    if (settings.memSize) ctl::SizeText(*settings.memSize);
  }
  return 0;
}
