// kmardctl __complete BREAKS LINE: what fits the word under the cursor, for the
// shell's completion (packaging/kmardctl.bash-completion). LINE is the command
// line up to the cursor and BREAKS the shell's word break characters. kmardctl
// splits the line as the shell does, finds the command and the argument being
// typed, and prints each candidate on a line of its own, quoted for the place
// where the shell's line editor puts it: no candidate reaches the shell as a
// redirection, a pattern or two words. It prints nothing on standard error (that
// would land in the line being edited) and never keeps the shell waiting.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bus_names.h"
#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/job_rules.h"
#include "common/log_kinds.h"
#include "datapool/catalog.h"
#include "datapool/list_file.h"
#include "kmardctl/commands.h"
#include "kmardctl/daemon_place.h"
#include "kmardctl/job_overview.h"

namespace kmard::ctl {
namespace {

// The bus and the data service get this long for each question; a bus that
// takes the connection but never answers ends the completion, without candidates,
// after kDeadlineSeconds.
constexpr std::chrono::milliseconds kAskTimeout{1000};
// Where the daemon works is one short answer; a daemon too busy to give it
// should not hold the prompt: the configuration is read instead.
constexpr std::chrono::milliseconds kPlaceTimeout{500};
constexpr unsigned kDeadlineSeconds = 5;

// Shell characters that end a word and form an operator of their own.
constexpr const char* kOperatorChars = "<>|&;()";

enum class Quoting { kNone, kSingle, kDouble, kAnsi };

struct Word {
  std::string value;  // what the shell makes of it
  bool op = false;    // an unquoted run of operator characters
};

// The word under the cursor, and the part of it the line editor keeps: it
// replaces the text after the last word break character, or after an opening
// quote that is still open.
struct Cursor {
  std::string value;
  std::string keptValue;  // the value of the part the editor keeps
  Quoting quoting = Quoting::kNone;
  bool atWordStart = true;      // nothing of the word is kept
  bool rawTilde = false;        // the word begins with an unquoted ~
  bool afterOperator = false;   // glued to an operator, e.g. "<" typed without quotes
  bool operatorBefore = false;  // the word before is an operator (a redirection's target)
};

char AnsiEscape(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case 'a':
      return '\a';
    case 'e':
      return '\033';
    default:
      return c;
  }
}

// Splits line as the shell does into the words before the cursor and the word at it.
void SplitLine(const std::string& line, const std::string& breaks, std::vector<Word>& words, Cursor& cursor) {
  Word current;
  std::string raw;
  bool inWord = false, blank = true, blankBefore = true;
  Quoting quoting = Quoting::kNone;
  size_t quoteValue = 0, breakRaw = 0, breakValue = 0;
  auto finish = [&] {
    if (inWord) words.push_back(current);
    current = Word();
    raw.clear();
    inWord = false;
    breakRaw = breakValue = 0;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool hasNext = i + 1 < line.size();
    switch (quoting) {
      case Quoting::kSingle:
        raw += c;
        if (c == '\'') {
          quoting = Quoting::kNone;
        } else {
          current.value += c;
        }
        continue;
      case Quoting::kDouble:
        raw += c;
        if (c == '"') {
          quoting = Quoting::kNone;
        } else if (c == '\\' && hasNext && strchr("$`\"\\\n", line[i + 1]) != nullptr) {
          raw += line[++i];
          if (line[i] != '\n') current.value += line[i];
        } else {
          current.value += c;
        }
        continue;
      case Quoting::kAnsi:
        raw += c;
        if (c == '\'') {
          quoting = Quoting::kNone;
        } else if (c == '\\' && hasNext) {
          raw += line[++i];
          current.value += AnsiEscape(line[i]);
        } else {
          current.value += c;
        }
        continue;
      case Quoting::kNone:
        break;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
      blank = true;
      continue;
    }
    if (strchr(kOperatorChars, c) != nullptr) {
      // Digits right before '<' or '>' are the redirection's descriptor ("2>"), no word.
      if (inWord && (c == '<' || c == '>') && raw.find_first_not_of("0123456789") == std::string::npos) {
        inWord = false;
      }
      finish();
      Word op{std::string(1, c), true};
      while (i + 1 < line.size() && strchr(kOperatorChars, line[i + 1]) != nullptr) op.value += line[++i];
      words.push_back(op);
      blank = false;
      continue;
    }
    if (!inWord) {
      inWord = true;
      blankBefore = blank;
      blank = false;
    }
    if (c == '\\') {
      raw += c;
      if (hasNext) {
        raw += line[++i];
        if (line[i] != '\n') current.value += line[i];
      }
      continue;
    }
    if (c == '\'' || c == '"' || (c == '$' && hasNext && line[i + 1] == '\'')) {
      quoting = c == '\'' ? Quoting::kSingle : c == '"' ? Quoting::kDouble : Quoting::kAnsi;
      raw += c;
      if (quoting == Quoting::kAnsi) raw += line[++i];
      quoteValue = current.value.size();
      continue;
    }
    raw += c;
    current.value += c;
    if (breaks.find(c) != std::string::npos) {
      breakRaw = raw.size();
      breakValue = current.value.size();
    }
  }
  cursor.value = current.value;
  cursor.quoting = quoting;
  if (quoting != Quoting::kNone) {
    cursor.keptValue = current.value.substr(0, quoteValue);
    cursor.atWordStart = false;
  } else {
    cursor.keptValue = current.value.substr(0, breakValue);
    cursor.atWordStart = breakRaw == 0;
  }
  cursor.rawTilde = !raw.empty() && raw[0] == '~';
  const bool opLast = !words.empty() && words.back().op;
  cursor.afterOperator = opLast && (inWord ? !blankBefore : !blank);
  cursor.operatorBefore = opLast;
}

bool Begins(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }
bool Ends(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void AppendHex(std::string& out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// text as it must be typed where the editor puts it: inside the quote left open,
// or else with a backslash before every character the shell would read.
std::string Quoted(const std::string& text, const Cursor& cursor) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string control;
    if (IsControl(c)) AppendHex(control, c);
    switch (cursor.quoting) {
      case Quoting::kSingle:
        out += c == '\'' ? std::string("'\\''") : IsControl(c) ? "'$'" + control + "''" : std::string(1, c);
        break;
      case Quoting::kDouble:
        if (IsControl(c)) {
          out += "\"$'" + control + "'\"";
        } else if (c == '!') {
          out += "\"\\!\"";
        } else {
          if (strchr("\"$`\\", c) != nullptr) out += '\\';
          out += c;
        }
        break;
      case Quoting::kAnsi:
        if (IsControl(c)) {
          out += control;
        } else {
          if (c == '\\' || c == '\'') out += '\\';
          out += c;
        }
        break;
      case Quoting::kNone:
        if (IsControl(c)) {
          out += "$'" + control + "'";
        } else if (std::isalnum(c) || c >= 0x80 || strchr("_./+,-%@:=", c) != nullptr ||
                   (c == '~' && i == 0 && cursor.atWordStart && cursor.rawTilde)) {
          out += c;
        } else {
          out += '\\';
          out += c;
        }
        break;
    }
  }
  return out;
}

// The job files of the daemon's working folder, by job name.
std::vector<std::string> JobFiles(const std::string& configPath) {
  std::vector<std::string> jobs;
  const std::string folder = FindDaemonPlace(configPath, kPlaceTimeout).workingFolder;
  if (folder.empty()) return jobs;
  DirPtr dir(opendir(folder.c_str()));
  if (!dir) return jobs;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && Ends(name, ".dlc") && ms32_IsFile((folder + "/" + name).c_str()) == 1) {
      jobs.push_back(name.substr(0, name.size() - 4));
    }
  }
  return jobs;
}

// The jobs whose processes are on the bus (kyr.vel.kmard_<job>).
std::vector<std::string> RunningJobs() {
  std::vector<std::string> jobs;
  BusSession session(kAskTimeout);
  if (!session.connected()) return jobs;
  const std::string prefix = BusNameOf(kJobWordPrefix);
  for (const std::string& name : session.ListNames().value_or(std::vector<std::string>{})) {
    if (Begins(name, prefix) && name.size() > prefix.size()) jobs.push_back(name.substr(prefix.size()));
  }
  return jobs;
}

// Datapools, lists and variables as the job start finds them: the data service
// names the base path, the catalogue reads the folders and list files under it.
class Datapools {
 public:
  Datapools() {
    BusSession session(kAskTimeout);
    if (!session.connected()) return;
    const CallResult base =
        session.Call(BusNameOf("rumbad"), ObjectPathOf("rumbad"), "kyr.vel.rumbad", "GetBasePath", {});
    if (!base.answered || Begins(base.text, "ERROR")) return;
    basePath_ = base.text;
    ready_ = gs32_datapool_init(catalog_, basePath_.c_str()) == 0;
  }
  ~Datapools() { ReleaseCatalog(catalog_); }
  Datapools(const Datapools&) = delete;
  Datapools& operator=(const Datapools&) = delete;

  std::vector<std::string> Pools() const {
    std::vector<std::string> names;
    if (!ready_) return names;
    for (const DatapoolEntry& pool : catalog_.pools) names.push_back(pool.name);
    return names;
  }

  std::vector<std::string> Lists(const std::string& poolName) {
    std::vector<std::string> names;
    const int32_t pool = PoolIndex(poolName);
    if (pool < 0) return names;
    for (const VarListEntry& list : catalog_.pools[static_cast<size_t>(pool)].lists) names.push_back(list.name);
    return names;
  }

  std::vector<std::string> Variables(const std::string& poolName, std::string listName) {
    std::vector<std::string> names;
    const int32_t pool = PoolIndex(poolName);
    if (pool < 0) return names;
    // add-var and condition take the list also with its file ending.
    if (Ends(listName, ".dpl")) listName.resize(listName.size() - 4);
    const int32_t list = gs32_datapool_get_list_index(catalog_, pool, listName.c_str());
    if (list < 0 || DescribeVarListFromFile(catalog_, pool, list, basePath_.c_str()) != 0) return names;
    const VarListEntry& entry = catalog_.pools[static_cast<size_t>(pool)].lists[static_cast<size_t>(list)];
    for (const VarDescriptor& var : entry.vars) names.push_back(var.name);
    return names;
  }

 private:
  int32_t PoolIndex(const std::string& poolName) {
    if (!ready_) return -1;
    const int32_t pool = gs32_datapool_get_pool_index(catalog_, poolName.c_str());
    if (pool < 0 || NameDatapoolLists(catalog_, pool, basePath_.c_str()) != 0) return -1;
    return pool;
  }

  DatapoolCatalog catalog_;
  std::string basePath_;
  bool ready_ = false;
};

enum class FileKind { kAny, kFolders, kJobFiles };

// Entries of the folder the typed path names, as that path continued; folders
// end in '/'. Hidden entries only when the typed name begins with '.'.
std::vector<std::string> Files(const Cursor& cursor, FileKind kind) {
  std::vector<std::string> paths;
  const size_t slash = cursor.value.rfind('/');
  const std::string typedFolder = slash == std::string::npos ? "" : cursor.value.substr(0, slash + 1);
  const std::string start = cursor.value.substr(typedFolder.size());
  std::string folder = typedFolder.empty() ? "." : typedFolder;
  if (cursor.rawTilde && Begins(folder, "~/")) {
    const char* home = getenv("HOME");
    if (home == nullptr) return paths;
    folder = home + folder.substr(1);
  }
  DirPtr dir(opendir(folder.c_str()));
  if (!dir) return paths;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || (name[0] == '.' && !Begins(start, ".")) || !Begins(name, start)) continue;
    const bool isFolder = ms32_IsDir((folder + "/" + name).c_str()) == 1;
    if ((kind == FileKind::kFolders && !isFolder) || (kind == FileKind::kJobFiles && !isFolder && !Ends(name, ".dlc")))
      continue;
    paths.push_back(typedFolder + name + (isFolder ? "/" : ""));
  }
  return paths;
}

// The values an option takes, where there is a fixed set or a file.
std::vector<std::string> OptionValues(const std::string& option, const Cursor& cursor) {
  std::vector<std::string> values;
  if (option == "format") {
    for (uint32_t n = kFirstLogFormat; n <= kLastLogFormat; ++n) {
      values.push_back(LogFormatWord(n));
      values.push_back(std::to_string(n));
    }
  } else if (option == "concat") {
    values = {"AND", "OR", "XOR"};
  } else if (option == "config") {
    values = Files(cursor, FileKind::kAny);
  } else if (option == "base-path") {
    values = Files(cursor, FileKind::kFolders);
  }
  return values;
}

// The options a command takes, as getopt_long finds them: the whole name, or a
// beginning that only one of them has.
std::vector<OptionInfo> OptionsOf(const CommandInfo* info) {
  if (info == nullptr) {
    return {{"timeout", "TIME", ""}, {"config", "FILE", ""}, {"version", nullptr, ""}, {"help", nullptr, ""}};
  }
  std::vector<OptionInfo> options = info->options;
  if (info->usesBus) options.push_back({"timeout", "TIME", ""});
  // --config is taken by every command.
  if (std::none_of(options.begin(), options.end(),
                   [](const OptionInfo& option) { return std::string(option.name) == "config"; })) {
    options.push_back({"config", "FILE", ""});
  }
  options.push_back({"help", nullptr, ""});
  return options;
}

const OptionInfo* FindOption(const std::vector<OptionInfo>& options, const std::string& name) {
  const OptionInfo* found = nullptr;
  for (const OptionInfo& option : options) {
    if (name == option.name) return &option;
    if (!name.empty() && Begins(option.name, name)) {
      if (found != nullptr) return nullptr;
      found = &option;
    }
  }
  return found;
}

// What fits positional argument number index of command, given the arguments before it.
std::vector<std::string> Positional(const std::vector<Command>& table, const std::string& command,
                                    const std::vector<std::string>& before, const std::string& configPath,
                                    const Cursor& cursor) {
  const size_t index = before.size();
  // Commands that work on a job file of the working folder, and where the job
  // stands among their arguments.
  const bool editsFile = command == "add-var" || command == "trigger" || command == "mechanism";
  const bool onFile = command == "start" || command == "show" || command == "remove" || editsFile;
  const bool onRunning = command == "stop" || command == "fetch" || command == "delete" || command == "dataset-size" ||
                         command == "full-interval";
  if ((onFile && index == 0) || (command == "condition" && index == 1)) return JobFiles(configPath);
  if (onRunning && index == 0) return RunningJobs();
  if (command == "help" && index == 0) {
    std::vector<std::string> names;
    for (const Command& entry : table) names.push_back(entry.info.name);
    return names;
  }
  if (command == "mechanism" && index == 1) {
    std::vector<std::string> words;
    for (uint32_t n = kFirstLogMechanism; n <= kLastLogMechanism; ++n) {
      words.push_back(LogMechanismWord(n));
      words.push_back(std::to_string(n));
    }
    return words;
  }
  if (command == "fetch" && index == 1) {
    std::vector<std::string> paths = Files(cursor, FileKind::kAny);
    paths.push_back("-");
    return paths;
  }
  if (command == "check-config" && index == 0) return Files(cursor, FileKind::kAny);
  if (command == "check" && index == 0) {
    std::vector<std::string> paths = Files(cursor, FileKind::kJobFiles);
    std::string folder = FindDaemonPlace(configPath, kPlaceTimeout).workingFolder;
    if (!folder.empty()) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      for (const std::string& job : JobFiles(configPath)) paths.push_back(folder + "/" + job + ".dlc");
    }
    return paths;
  }
  if (command == "condition" && index == 0) return {"save", "event", "master"};
  if (command == "condition" && index == 5) return {"!=", "==", "<=", ">=", "ne", "eq", "le", "ge"};
  // The datapool, its list and the variable: after the job in add-var, after the
  // kind and the job in condition.
  const size_t first = command == "add-var" ? 1 : command == "condition" ? 2 : std::string::npos;
  if (first == std::string::npos || index < first || index > first + 2) return {};
  Datapools datapools;
  if (index == first) return datapools.Pools();
  if (index == first + 1) return datapools.Lists(before[first]);
  return datapools.Variables(before[first], before[first + 1]);
}

// Every candidate for the word under the cursor, unquoted and unfiltered.
std::vector<std::string> Candidates(const std::vector<Command>& table, const std::vector<std::string>& words,
                                    const Cursor& cursor) {
  std::string configPath;  // --config, or empty: the running daemon is asked
  const Command* command = nullptr;
  bool help = false, optionsEnd = false;
  std::string pendingOption;  // the option whose value the next word is
  std::vector<std::string> positional;
  for (const std::string& word : words) {
    if (!pendingOption.empty()) {
      if (pendingOption == "config") configPath = word;
      pendingOption.clear();
      continue;
    }
    const bool isCommand = command != nullptr || help;
    if (!optionsEnd && Begins(word, "-") && word.size() > 1 && !IsValueWord(word)) {
      if (isCommand && word == "--") {
        optionsEnd = true;
      } else if (Begins(word, "--")) {
        const size_t equals = word.find('=');
        const std::vector<OptionInfo> options = OptionsOf(command != nullptr ? &command->info : nullptr);
        const OptionInfo* option = FindOption(options, word.substr(2, equals - 2));
        if (option != nullptr && option->value != nullptr) {
          if (equals == std::string::npos) {
            pendingOption = option->name;
          } else if (std::string(option->name) == "config") {
            configPath = word.substr(equals + 1);
          }
        }
      }
      continue;
    }
    if (isCommand) {
      positional.push_back(word);
      continue;
    }
    if (word == "help") {
      help = true;
      continue;
    }
    for (const Command& entry : table) {
      if (word == entry.info.name) command = &entry;
    }
    if (command == nullptr) return {};  // no command of kmardctl
  }

  const CommandInfo* info = command != nullptr ? &command->info : nullptr;
  if (!pendingOption.empty()) return OptionValues(pendingOption, cursor);
  if (!optionsEnd && Begins(cursor.value, "-") && !IsValueWord(cursor.value)) {
    const size_t equals = cursor.value.find('=');
    std::vector<std::string> names;
    if (Begins(cursor.value, "--") && equals != std::string::npos) {
      const std::string name = cursor.value.substr(2, equals - 2);
      const std::vector<OptionInfo> options = OptionsOf(info);
      const OptionInfo* option = FindOption(options, name);
      if (option == nullptr || option->value == nullptr) return names;
      for (const std::string& value : OptionValues(option->name, cursor)) {
        names.push_back(cursor.value.substr(0, equals + 1) + value);
      }
      return names;
    }
    for (const OptionInfo& option : OptionsOf(info)) names.push_back(std::string("--") + option.name);
    return names;
  }
  if (help) return Positional(table, "help", positional, configPath, cursor);
  if (command == nullptr) {
    std::vector<std::string> names{"help"};
    for (const Command& entry : table) names.push_back(entry.info.name);
    return names;
  }
  return Positional(table, command->info.name, positional, configPath, cursor);
}

void EndQuietly(int) { _exit(kExitOk); }

}  // namespace

int Complete(const std::vector<Command>& table, const std::vector<std::string>& args) {
  if (args.size() != 3) return kExitUsage;
  struct sigaction action {};
  action.sa_handler = EndQuietly;
  sigaction(SIGALRM, &action, nullptr);
  alarm(kDeadlineSeconds);

  std::vector<Word> split;
  Cursor cursor;
  SplitLine(args[2], args[1], split, cursor);
  // What follows an operator typed without quotes is the shell's business: a
  // candidate put after "<" would only make a longer redirection.
  if (cursor.afterOperator || cursor.operatorBefore || split.empty() || split.front().op) return kExitOk;
  // The words of the command, without the program's name and redirections.
  std::vector<std::string> words;
  for (size_t i = 1; i < split.size(); ++i) {
    if (split[i].op) {
      ++i;
      continue;
    }
    words.push_back(split[i].value);
  }
  std::vector<std::string> candidates = Candidates(table, words, cursor);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::string out;
  for (const std::string& candidate : candidates) {
    if (!Begins(candidate, cursor.value) || !Begins(candidate, cursor.keptValue)) continue;
    out += Quoted(candidate.substr(cursor.keptValue.size()), cursor) + "\n";
  }
  fputs(out.c_str(), stdout);
  return kExitOk;
}

}  // namespace kmard::ctl
