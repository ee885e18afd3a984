// A gate that holds streams of the substitute driver at a host function until
// the test opens it: work queued behind it is certain not to have run,
// however loaded the machine, so a test can look at pending work without
// relying on a kernel being slow.
#pragma once

#include <atomic>
#include <memory>

#include "nuvex/driver/types.hpp"

namespace substitute_control {

class StreamGate {
 public:
  StreamGate();
  // Opens: a test that stops early must not leave a stream waiting forever.
  ~StreamGate();
  StreamGate(const StreamGate&) = delete;
  StreamGate& operator=(const StreamGate&) = delete;

  // Queues the wait on `stream` (null: the current context's null stream)
  // through the driver's cuLaunchHostFunc, answering its result.
  CUresult hold(CUstream stream);
  void open();

 private:
  // Shared with each queued wait, which may run after the gate is gone.
  std::shared_ptr<std::atomic<bool>> opened_;
};

}  // namespace substitute_control
