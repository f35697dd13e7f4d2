// The daemon's bus methods that create and edit log jobs. The dispatcher has
// read and checked their arguments by the rules of method_support.h; each
// handler does its work and gives the answer: "OK" or an error text.
#pragma once
#include <functional>
#include <string>

#include "bus/bus_context.h"
#include "bus/method_table.h"
#include "bus/peer_call.h"

namespace kmard {

struct DaemonConfig;
class JobHost;

// Where a handler leaves a call that it answers once a peer service has
// answered: the loop serves other callers meanwhile.
class PeerWaits {
 public:
  virtual ~PeerWaits() = default;
  // Sends reply the answer of finish(how call ended) once call is done; the
  // calls for job that come later are served after it, in their order.
  virtual void AnswerAfterPeer(const std::string& job, PeerCall call, PendingReply reply,
                               std::function<Answer(const StringReply&)> finish) = 0;
};

// What the daemon's methods work with: the daemon's bus, its settings, the
// host that starts and stops job processes, its diagnostic log, and where a
// call waits for a peer.
struct MethodContext {
  BusContext& bus;
  const DaemonConfig& config;
  JobHost& jobs;
  Logger& log;
  PeerWaits& peers;
};

// CreateLogJob(name, format, memory size, time stamp, comment, basic sample time)
Answer CreateLogJob(const Args& args, MethodContext& context);

// AddLogVar(name, datapool, list, variable, save hysteresis)
Answer AddLogVar(const Args& args, MethodContext& context);

// SetSaveCondition and SetEventCondition(name, datapool, list, variable,
// comparison, hysteresis, threshold, concatenation)
Answer AddSaveCondition(const Args& args, MethodContext& context);

// SetMasterSaveCondition, with the arguments of SetSaveCondition
Answer AddMasterSaveCondition(const Args& args, MethodContext& context);

// SetTimeTrigger(name, trigger interval in ms)
Answer SetTimeTrigger(const Args& args, MethodContext& context);

// SetLogMechanism(name, mechanism as a byte)
Answer SetLogMechanism(const Args& args, MethodContext& context);

}  // namespace kmard
