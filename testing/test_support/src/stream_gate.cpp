#include "substitute_control/stream_gate.hpp"

// The substitute driver's own entry point: this library links the driver.
extern "C" CUresult cuLaunchHostFunc(CUstream hStream, CUhostFn fn, void* userData);

namespace substitute_control {
namespace {

using Opened = std::shared_ptr<std::atomic<bool>>;

// Runs on the stream's worker; owns the copy of the state it was handed.
void wait_until_open(void* data) {
  std::unique_ptr<Opened> opened(static_cast<Opened*>(data));
  std::atomic<bool>& flag = **opened;
  while (!flag.load(std::memory_order_acquire)) flag.wait(false, std::memory_order_acquire);
}

}  // namespace

StreamGate::StreamGate() : opened_(std::make_shared<std::atomic<bool>>(false)) {}

StreamGate::~StreamGate() { open(); }

CUresult StreamGate::hold(CUstream stream) {
  auto ticket = std::make_unique<Opened>(opened_);
  const CUresult result = cuLaunchHostFunc(stream, wait_until_open, ticket.get());
  if (result == CUDA_SUCCESS) ticket.release();  // the wait owns it now
  return result;
}

void StreamGate::open() {
  opened_->store(true, std::memory_order_release);
  opened_->notify_all();
}

}  // namespace substitute_control
