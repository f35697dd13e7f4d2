// The daemon's read-only properties on a real private bus: every value, GetAll,
// the standard errors, Set refused, and the watchdog's states.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <map>
#include <regex>

#include "support/jobs_fixture.h"
#include "support/kmardctl_run.h"

namespace kmard::test {
namespace {

using namespace std::chrono_literals;

// Object path of the daemon itself; every Properties call in this file goes to it, not to a job
// object.
constexpr const char* kPath = "/kyr/vel/kmard/Object";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A value as busctl would print it: "text", numbers, [..] and (..).
std::string ValueText(DBusMessageIter* it) {
  // Strings come back quoted, 32- and 64-bit unsigned numbers in decimal, and arrays and structs
  // recurse element by element with commas and no spaces, so an "a(ts)" holding one entry reads
  // [(5,"x")]; any other type gives "?", which then fails the comparison that uses it.
  switch (dbus_message_iter_get_arg_type(it)) {
    case DBUS_TYPE_STRING: {
      const char* text = nullptr;
      dbus_message_iter_get_basic(it, &text);
      return std::string("\"") + text + "\"";
    }
    case DBUS_TYPE_UINT32: {
      dbus_uint32_t n = 0;
      dbus_message_iter_get_basic(it, &n);
      return std::to_string(n);
    }
    case DBUS_TYPE_UINT64: {
      dbus_uint64_t n = 0;
      dbus_message_iter_get_basic(it, &n);
      return std::to_string(n);
    }
    case DBUS_TYPE_ARRAY:
    case DBUS_TYPE_STRUCT: {
      // Arrays and structs share this branch, so the type is read again to pick the brackets.
      const bool array = dbus_message_iter_get_arg_type(it) == DBUS_TYPE_ARRAY;
      DBusMessageIter inner;
      dbus_message_iter_recurse(it, &inner);
      std::string text = array ? "[" : "(";
      // The first element gets no separator: an "as" holding "a" and "b" becomes ["a","b"].
      for (bool first = true; dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID; first = false) {
        text += (first ? "" : ",") + ValueText(&inner);
        dbus_message_iter_next(&inner);
      }
      return text + (array ? "]" : ")");
    }
    default:
      return "?";
  }
}

// A property's signature and value, or the error name of the answer.
struct Property {
  // Empty on a successful reply; type and value are then filled from the variant. operator==
  // compares all three fields, which lets two GetAll maps be compared whole.
  std::string error;
  std::string type;
  std::string value;
  bool operator==(const Property& other) const {
    return error == other.error && type == other.type && value == other.value;
  }
};

// Reads a variant: its signature and value.
Property VariantOf(DBusMessageIter* it) {
  DBusMessageIter variant;
  dbus_message_iter_recurse(it, &variant);
  char* type = dbus_message_iter_get_signature(&variant);
  // The signature is copied into the std::string here, before dbus_free releases the library's
  // buffer.
  Property property{"", type, ValueText(&variant)};
  dbus_free(type);
  return property;
}

class DaemonProperties : public JobsOnBus {
 protected:
  void SetUp() override {}

  // A call of the Properties interface; the reply, or nothing without one.
  MessagePtr CallProperties(const char* member, const std::vector<std::string>& texts, bool withVariant = false) {
    MessagePtr call(dbus_message_new_method_call("kyr.vel.kmard", kPath, kProperties, member));
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    for (const std::string& text : texts) {
      const char* value = text.c_str();
      dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &value);
    }
    if (withVariant) {
      DBusMessageIter variant;
      const char* value = "x";
      // A Set needs a value as its third argument; the cases without it expect InvalidArgs
      // instead.
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
      dbus_message_iter_close_container(&it, &variant);
    }
    BusError error;
    // Blocks for at most the scaled five seconds; on an error reply the library returns no message
    // and fills the error instead.
    MessagePtr reply(dbus_connection_send_with_reply_and_block(client_.connection(), call.get(),
                                                               static_cast<int>(Scaled(5s).count()), error.get()));
    // The error is rebuilt as an error message so callers read its name the same way as a normal
    // reply; with no reply and no error set, the null reply is returned.
    if (reply == nullptr && error.IsSet()) {
      // An error reply arrives as an error: keep its name.
      MessagePtr failed(dbus_message_new_error(call.get(), error.get()->name, error.message()));
      return failed;
    }
    return reply;
  }

  Property Get(const std::string& name, const std::string& interface = "kyr.vel.kmard") {
    MessagePtr reply = CallProperties("Get", {interface, name});
    // A missing reply is reported as an error text, so the EXPECT that checks error prints it.
    if (reply == nullptr) return {"no reply", "", ""};
    if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR)
      return {dbus_message_get_error_name(reply.get()), "", ""};
    DBusMessageIter it;
    // Get must answer with exactly one variant; anything else is flagged rather than parsed.
    if (!dbus_message_iter_init(reply.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) {
      return {"not a variant", "", ""};
    }
    return VariantOf(&it);
  }

  // Name to property; the error's name under "" when the answer is one.
  std::map<std::string, Property> GetAll(const std::string& interface) {
    MessagePtr reply = CallProperties("GetAll", {interface});
    // An error becomes the single entry under the key "", so an empty map means a successful reply
    // that lists no properties.
    if (reply == nullptr) return {{"", {"no reply", "", ""}}};
    if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
      return {{"", {dbus_message_get_error_name(reply.get()), "", ""}}};
    }
    std::map<std::string, Property> all;
    DBusMessageIter it, dict;
    dbus_message_iter_init(reply.get(), &it);
    // Only an EXPECT: parsing goes on so the test also reports what was there.
    EXPECT_STREQ("a{sv}", dbus_message_get_signature(reply.get()));
    dbus_message_iter_recurse(&it, &dict);
    // Each dictionary entry is a name string followed by a variant; the loop ends at the first
    // element that is not an entry, which includes the end of the array.
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
      DBusMessageIter entry;
      const char* name = nullptr;
      dbus_message_iter_recurse(&dict, &entry);
      dbus_message_iter_get_basic(&entry, &name);
      dbus_message_iter_next(&entry);
      all[name] = VariantOf(&entry);
    }
    return all;
  }

  // Wall-clock time in microseconds since the epoch, the unit of StartTime and LastErrors: tv_sec
  // 2 and tv_nsec 1500000 give 2001500.
  static uint64_t NowUs() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec / 1000);
  }
};

TEST_F(DaemonProperties, ShowTheDaemonsStateAsGetAndGetAllRead) {
  SupervisorStandIn supervisor(bus_);
  ASSERT_TRUE(supervisor.WaitReady());
  // Taken before StartAll, so a valid StartTime can be no earlier.
  const uint64_t before = NowUs();
  StartAll({"watchdog_interval=10", "MaxJobs=7"});
  AddJob("trip", JobFile("trip", 3));
  AddJob("idle", JobFile("idle", 5));
  AddJob("brake", JobFile("brake", 1));
  ASSERT_EQ("OK", Activate("trip", 1));
  // "idle" is never activated, so it appears only in JobsConfigured.
  ASSERT_EQ("OK", Activate("brake", 1));
  // A job process that ends by itself stays "ended" until it is stopped.
  kill(JobPid("brake"), SIGKILL);
  // Polls until the daemon has noticed the killed process; the lambda calls Get again on each try.
  ASSERT_TRUE(WaitFor([&] { return Get("JobsEnded").value == "[\"brake\"]"; })) << Get("JobsEnded").value;

  // The expected JobsConfigured list is in name order, not in the order the jobs were added.
  const struct {
    const char* name;
    const char* type;
    std::string value;
  } cases[] = {
      {"Version", "s", "\"v2_03r4\""},
      {"Pid", "u", std::to_string(kmard_->process().pid())},
      {"ConfigFile", "s", "\"" + kmard_->configPath() + "\""},
      {"WorkingFolder", "s", "\"" + (dir_ / "dlc") + "\""},
      {"MaxJobs", "u", "7"},
      {"JobsConfigured", "as", "[\"brake\",\"idle\",\"trip\"]"},
      {"JobsRunning", "as", "[\"trip\"]"},
      {"JobsEnded", "as", "[\"brake\"]"},
      {"Watchdog", "s", "\"registered\""},
  };
  const std::map<std::string, Property> all = GetAll("kyr.vel.kmard");
  // The comparison covers name, signature and value of every entry.
  EXPECT_EQ(all, GetAll("")) << "an empty interface names every interface";
  for (const auto& c : cases) {
    const Property property = Get(c.name);
    EXPECT_EQ("", property.error) << c.name;
    EXPECT_EQ(c.type, property.type) << c.name;
    EXPECT_EQ(c.value, property.value) << c.name;
    ASSERT_EQ(1u, all.count(c.name)) << c.name;
    EXPECT_EQ(c.type, all.at(c.name).type) << c.name;
    EXPECT_EQ(c.value, all.at(c.name).value) << c.name;
  }
  const Property start = Get("StartTime");
  EXPECT_EQ("t", start.type);
  const uint64_t startUs = std::stoull(start.value);
  EXPECT_LE(before, startUs);
  EXPECT_GE(NowUs(), startUs);
  // An error answer is an error line of the log: its time (whole seconds) and text.
  const std::string refused = client_.CallDaemon("CreateLogJob", {std::string("x"), 9u, 0u, 0u, std::string(""), 100u});
  ASSERT_EQ(0u, refused.find("ERROR: ")) << refused;
  const Property errors = Get("LastErrors");
  EXPECT_EQ("a(ts)", errors.type);
  // The time has no comma, so the first comma ends it: in [(5000000,"ERROR: x")] the comma sits at
  // index 9 and substr(2, 7) yields 5000000.
  const size_t comma = errors.value.find(',');
  ASSERT_EQ(0u, errors.value.find("[(")) << errors.value;
  EXPECT_EQ(",\"" + refused + "\")]", errors.value.substr(comma)) << errors.value;
  const uint64_t errorUs = std::stoull(errors.value.substr(2, comma - 2));
  // Error times carry whole seconds, so the start time is rounded down before comparing: a start
  // at 7250000 allows an error stamped 7000000.
  EXPECT_EQ(0u, errorUs % 1000000);
  EXPECT_LE(startUs / 1000000 * 1000000, errorUs);
  EXPECT_GE(NowUs(), errorUs);
  // The nine properties of the table plus StartTime and LastErrors.
  EXPECT_EQ(11u, all.size());
  EXPECT_EQ("OK", Activate("trip", 0));
  EXPECT_EQ("OK", Activate("brake", 0));
  // Stopping a job removes it from JobsEnded as well as from JobsRunning.
  EXPECT_EQ("[]", Get("JobsRunning").value);
  EXPECT_EQ("[]", Get("JobsEnded").value);
}

// The last error lines of the log, oldest first, each with its time in
// microseconds since the epoch: an error answer is one of them.
TEST_F(DaemonProperties, LastErrorsHoldTheErrorAnswersWithTheirTimes) {
  StartAll();
  EXPECT_EQ("[]", Get("LastErrors").value);
  // Rounded down to the second for the same reason as the whole-second error times above.
  const uint64_t before = NowUs() / 1000000 * 1000000;
  const std::string answer = Activate("nojob", 1);
  ASSERT_EQ(0u, answer.find("ERROR: ")) << answer;
  const Property errors = Get("LastErrors");
  std::smatch m;
  // Matches exactly one entry: group 1 is the time, group 2 the answer text between the quotes.
  ASSERT_TRUE(std::regex_match(errors.value, m, std::regex("\\[\\((\\d+),\"(.*)\"\\)\\]"))) << errors.value;
  EXPECT_LE(before, std::stoull(m[1]));
  EXPECT_GE(NowUs(), std::stoull(m[1]));
  EXPECT_EQ(answer, m[2].str());
}

TEST_F(DaemonProperties, UnknownNamesAndSetGetTheStandardErrors) {
  StartAll();
  const struct {
    const char* member;
    std::vector<std::string> args;
    bool variant;
    const char* error;
  } cases[] = {
      {"Get", {"kyr.vel.kmard", "NoSuch"}, false, "org.freedesktop.DBus.Error.UnknownProperty"},
      {"Get", {"kyr.vel.other", "Version"}, false, "org.freedesktop.DBus.Error.UnknownInterface"},
      {"Get", {"org.freedesktop.DBus.Peer", "Version"}, false, "org.freedesktop.DBus.Error.UnknownProperty"},
      {"Get", {"kyr.vel.kmard"}, false, "org.freedesktop.DBus.Error.InvalidArgs"},
      {"GetAll", {"kyr.vel.other"}, false, "org.freedesktop.DBus.Error.UnknownInterface"},
      {"GetAll", {}, false, "org.freedesktop.DBus.Error.InvalidArgs"},
      {"Set", {"kyr.vel.kmard", "Version"}, true, "org.freedesktop.DBus.Error.PropertyReadOnly"},
      {"Set", {"kyr.vel.kmard", "NoSuch"}, true, "org.freedesktop.DBus.Error.UnknownProperty"},
      {"Set", {"kyr.vel.kmard", "Version"}, false, "org.freedesktop.DBus.Error.InvalidArgs"},
      {"Forget", {}, false, "org.freedesktop.DBus.Error.UnknownMethod"},
  };
  // Every case must come back as an error reply; a null reply means no answer at all.
  for (const auto& c : cases) {
    MessagePtr reply = CallProperties(c.member, c.args, c.variant);
    ASSERT_NE(nullptr, reply) << c.member;
    EXPECT_EQ(DBUS_MESSAGE_TYPE_ERROR, dbus_message_get_type(reply.get())) << c.member;
    EXPECT_STREQ(c.error, dbus_message_get_error_name(reply.get())) << c.member << " " << Joined(c.args);
  }
  // A standard interface has no properties; the daemon's value is untouched by Set.
  EXPECT_TRUE(GetAll("org.freedesktop.DBus.Peer").empty());
  EXPECT_EQ("\"v2_03r4\"", Get("Version").value);
}

// The bus carries UTF-8 only: a file name with other bytes is shown escaped,
// and the daemon goes on serving.
TEST_F(DaemonProperties, TextsThatAreNotUtf8AreEscaped) {
  StartAll();
  // The job name carries a byte that is not valid UTF-8 in a file name; only the file's content
  // uses the plain name.
  AddJob("caf\xe9", JobFile("cafe", 3));
  // The expected text holds a literal backslash followed by x, e and 9 in place of the raw byte.
  EXPECT_EQ("[\"caf\\xe9\"]", Get("JobsConfigured").value);
  EXPECT_EQ("\"v2_03r4\"", Get("Version").value);
  EXPECT_TRUE(kmard_->process().Running());
}

struct WatchdogCase {
  const char* name;
  const char* interval;
  bool supervisor;
  const char* state;
};

class WatchdogProperty : public DaemonProperties, public testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogProperty, TellsHowTheRegistrationWent) {
  // Created before StartAll when requested, so the daemon can reach it during its registration at
  // start-up.
  std::unique_ptr<SupervisorStandIn> supervisor;
  if (GetParam().supervisor) {
    supervisor = std::make_unique<SupervisorStandIn>(bus_);
    ASSERT_TRUE(supervisor->WaitReady());
  }
  StartAll({std::string("watchdog_interval=") + GetParam().interval});
  EXPECT_EQ(std::string("\"") + GetParam().state + "\"", Get("Watchdog").value);
}

// Interval 0 gives "not configured" even with a supervisor present; interval 10 distinguishes a
// missing supervisor from a successful registration.
INSTANTIATE_TEST_SUITE_P(States, WatchdogProperty,
                         testing::Values(WatchdogCase{"off", "0", true, "not configured"},
                                         WatchdogCase{"noSupervisor", "10", false, "registration failed"},
                                         WatchdogCase{"registered", "10", true, "registered"}),
                         [](const testing::TestParamInfo<WatchdogCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kmard::test
