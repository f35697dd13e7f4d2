// DLC job files for tests, as the configuration methods leave them.
#pragma once
#include <string>
#include <vector>

namespace kmard::test {

struct JobCondition {
  std::string variable;  // "datapool/list/variable"
  std::string logic;     // "!=", "==", "<=", ">="
  int hysteresis = 0;
  int threshold = 0;
  std::string concatenation = "AND";
};

struct JobDescription {
  std::string name;
  int format = 3;
  int memSize = 10000000;
  int basicSampleTime = 20;
  int timestamp = 1;
  std::string comment = "test";
  int mechanism = 1;
  int triggerTime = 100;
  std::vector<std::string> variables;  // "datapool/list/variable"
  int saveHysteresis = 0;              // of every variable; 0 makes every sample a change
  std::vector<JobCondition> save;
  std::vector<JobCondition> master;
};

std::string JobFileText(const JobDescription& job);

}  // namespace kmard::test
