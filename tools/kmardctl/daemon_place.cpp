#include "kmardctl/daemon_place.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "common/bus_names.h"
#include "common/daemon_config.h"
#include "common/file_io.h"
#include "kmardctl/bus_calls.h"
#include "kmardctl/job_overview.h"

namespace kmard::ctl {
namespace {

// A daemon answers its properties at once; a busy bus must not hold a command
// (or the shell's completion) for the whole call timeout.
constexpr std::chrono::milliseconds kAskTimeout{3000};

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string TextOf(const std::map<std::string, PropertyValue>& values, const char* name) {
  const auto found = values.find(name);
  const std::string* text = found == values.end() ? nullptr : std::get_if<std::string>(&found->second);
  return text != nullptr ? *text : "";
}

// The log folder setting of configPath; the daemon's default when it cannot be read.
std::string DlfSettingOf(const std::string& configPath) {
  DaemonConfig config;
  FilePtr file(fopen(configPath.c_str(), "re"));
  if (file) ms32_ReadDaemonConfig(file.get(), &config);
  return config.DlfFolder.empty() ? kDefaultDlfFolder : config.DlfFolder;
}

// The running daemon's own word, or nothing when no daemon answers.
std::optional<DaemonPlace> AskDaemon(std::chrono::milliseconds timeout) {
  BusSession session(std::min(timeout, kAskTimeout));
  if (!session.connected()) return std::nullopt;
  // Asked first so that a call never starts a daemon through bus activation.
  if (session.NameHasOwner(BusNameOf("kmard")) != true) return std::nullopt;
  std::map<std::string, PropertyValue> values;
  session.DaemonProperties(values);
  DaemonPlace place;
  place.configPath = TextOf(values, "ConfigFile");
  place.workingFolder = TextOf(values, "WorkingFolder");
  if (place.configPath.empty() || place.workingFolder.empty()) return std::nullopt;  // an older daemon
  place.fromDaemon = true;
  place.dlfSetting = DlfSettingOf(place.configPath);
  place.dlfFolder = WithoutTrailingSlash(place.dlfSetting);
  return place;
}

}  // namespace

DaemonPlace PlaceFromConfig(const std::string& configPath) {
  DaemonPlace place;
  place.configPath = configPath;
  FilePtr file(fopen(configPath.c_str(), "re"));
  if (!file) {
    place.error = "daemon configuration " + configPath + ": " + strerror(errno) + " (give it with --config)";
    place.dlfSetting = kDefaultDlfFolder;
    place.dlfFolder = WithoutTrailingSlash(place.dlfSetting);
    return place;
  }
  DaemonConfig config;
  ms32_ReadDaemonConfig(file.get(), &config);
  place.workingFolder = config.DlcFolderTmp;
  place.dlfSetting = config.DlfFolder.empty() ? kDefaultDlfFolder : config.DlfFolder;
  place.dlfFolder = WithoutTrailingSlash(place.dlfSetting);
  return place;
}

const DaemonPlace& FindDaemonPlace(const std::string& givenConfig, std::chrono::milliseconds timeout) {
  // One command line asks once: a command may need the place at several steps.
  static std::map<std::string, std::unique_ptr<DaemonPlace>> found;
  std::unique_ptr<DaemonPlace>& place = found[givenConfig];
  if (place) return *place;
  if (std::optional<DaemonPlace> asked = AskDaemon(timeout)) {
    place = std::make_unique<DaemonPlace>(std::move(*asked));
  } else {
    place = std::make_unique<DaemonPlace>(PlaceFromConfig(givenConfig.empty() ? kDefaultConfigPath : givenConfig));
    if (!place->error.empty() && givenConfig.empty()) {
      place->error = "no daemon on the bus says where it works, and the " + place->error;
    }
  }
  return *place;
}

}  // namespace kmard::ctl

namespace kmard::ctl {

const DaemonPlace& PlaceOf(const Arguments& args) { return FindDaemonPlace(args.givenConfig(), args.timeout()); }

bool WorkingFolder(const Arguments& args, std::string& folder, std::string& error) {
  const DaemonPlace& place = PlaceOf(args);
  folder = place.workingFolder;
  error = place.error;
  return !folder.empty();
}

}  // namespace kmard::ctl
