/*
 * Turns faults of device work into a readable message and a sticky context error. Both report
 * functions end in fail_context, which prints the message, attaches it to the logged call and sets
 * the error. Memory and misalignment faults first go through describe_address, which searches the
 * driver's allocations and then the device pools, and so needs the driver lock.
 */
#include "device_faults.hpp"

#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "calls.hpp"
#include "result_codes.hpp"

namespace subdrv {
namespace {

// Cuts its result at 255 characters. Text of unbounded length, such as kernel names and
// assertions, is therefore joined on as strings instead of passing through here.
std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string name_buffer(const Allocation& a) {
  return format("buffer 0x%" PRIxPTR " (%zu bytes)", a.base, a.size);
}

}  // namespace

std::string describe_address(uintptr_t address) {
  const auto& allocations = driver().allocations;
  // The map is ordered by base address, so only the entry before the first higher base can contain
  // the address. With buffers at 0x1000 and 0x5000, address 0x1010 finds 0x5000 here and 0x1000
  // just before it.
  auto above = allocations.upper_bound(address);
  if (above != allocations.begin()) {
    const Allocation& a = std::prev(above)->second;
    const uintptr_t end = a.base + a.size;
    if (address < end) return format("address 0x%" PRIxPTR " in ", address) + name_buffer(a);
    // The mapping's end takes in the upper guard page, where an overrun faults. A 16-byte buffer
    // at 0x7ff0 ends at 0x8000, so address 0x8004 is reported as byte 20 of it.
    const uintptr_t mapping_end = reinterpret_cast<uintptr_t>(a.mapping) + a.mapping_size;
    if (a.kind == Allocation::Kind::Device && address < mapping_end) {
      return format("address 0x%" PRIxPTR ", byte %" PRIuPTR " of ", address, address - a.base) + name_buffer(a) +
             ", past its end";
    }
  }
  if (above != allocations.end()) {
    const Allocation& a = above->second;
    // Covers the lower guard page and any unused bytes between it and the buffer's base.
    if (a.kind == Allocation::Kind::Device && address >= reinterpret_cast<uintptr_t>(a.mapping)) {
      return format("address 0x%" PRIxPTR ", %" PRIuPTR " bytes before ", address, a.base - address) +
             name_buffer(a);
    }
  }
  // Asked only after the live allocations, so a live buffer at the address takes precedence over
  // an earlier owner of the same memory.
  for (int i = 0; i < driver().device_count; ++i) {
    if (auto owner = driver().devices[static_cast<size_t>(i)].pool.last_owner_at(address)) {
      return format("address 0x%" PRIxPTR " in buffer 0x%" PRIxPTR " (%zu bytes), %s", address, owner->base,
                    owner->size, kUsedAfterAsynchronousFree);
    }
  }
  return format("address 0x%" PRIxPTR ", which is in no live allocation", address);
}

namespace {

// Makes `code` the sticky error of `context` (the first one stays) and says
// what happened.
void fail_context(Context* context, int64_t log_index, int code, const char* label, const std::string& what) {
  std::fprintf(stderr, "substitute CUDA driver: %s: %s\n", label, what.c_str());
  annotate_call(log_index, what);
  int none = 0;
  // Swaps only from 0 and in one atomic step, so of two threads that fault at once one sets the
  // code and the other leaves it. The later fault is still printed and annotated above.
  context->sticky_error.compare_exchange_strong(none, code, std::memory_order_acq_rel);
}

// What a trap or an arithmetic trap was, from its signal.
const char* describe_trap(const KernelFault& fault) {
  if (fault.signal == SIGFPE) {
    switch (fault.signal_code) {
      case FPE_INTDIV: return "integer division by zero";
      case FPE_INTOVF: return "integer overflow";
      default: return "arithmetic trap";
    }
  }
  // SIGTRAP and faults raised through end_kernel, which sets the signal to 0, both read as "trap
  // instruction".
  return fault.signal == SIGILL ? "illegal instruction (a trap)" : "trap instruction";
}

// Where in the kernel's text a fault happened.
std::string at_line(uint32_t line) {
  return line == 0 ? std::string() : format("PTX line %u: ", line);
}

}  // namespace

void report_device_fault(Context* context, int64_t log_index, const std::string& what) {
  fail_context(context, log_index, kIllegalAddress, "illegal address", what);
}

void report_kernel_fault(Context* context, int64_t log_index, const char* kernel, const KernelFault& fault) {
  const std::string name = std::string("kernel ") + kernel + ": ";
  switch (fault.kind) {
    case KernelFault::Kind::Memory: {
      std::string where;
      {
        // Held just for the lookup and released before the fault is reported, so printing and
        // annotating happen outside the driver lock.
        std::lock_guard lock(driver().mutex);
        where = describe_address(fault.address);
      }
      report_device_fault(context, log_index, name + at_line(fault.line) + where);
      return;
    }
    // The assertion text already names its file and line, so no PTX line is put in front.
    case KernelFault::Kind::Assert:
      fail_context(context, log_index, kAssert, "device-side assert", name + fault.assertion);
      return;
    case KernelFault::Kind::Misaligned: {
      std::string where;
      {
        std::lock_guard lock(driver().mutex);
        where = describe_address(fault.address);
      }
      fail_context(context, log_index, kMisalignedAddress, "misaligned address",
                   name + at_line(fault.line) + "misaligned access, " + where);
      return;
    }
    // These addresses are printed as they are: they belong to the kernel's own memory spaces and
    // are not looked up among the allocations. The context still gets the illegal address error.
    case KernelFault::Kind::SharedOutOfRange:
    case KernelFault::Kind::LocalOutOfRange: {
      const char* space = fault.kind == KernelFault::Kind::SharedOutOfRange ? ".shared" : ".local";
      report_device_fault(context, log_index,
                          name + at_line(fault.line) +
                              format("%s access out of range, address 0x%" PRIxPTR, space, fault.address));
      return;
    }
    // For this kind `address` holds a barrier number, not a memory address, and is printed only
    // when it is not 0.
    case KernelFault::Kind::BarrierDeadlock:
      // A GPU's block would hang; ending it is what a watchdog would do.
      fail_context(context, log_index, kLaunchFailed, "launch failed",
                   name + at_line(fault.line) + "barrier that the block's threads cannot all reach" +
                       (fault.address != 0 ? format(" (barrier %" PRIuPTR ")", fault.address) : std::string()));
      return;
    case KernelFault::Kind::Trap:
    case KernelFault::Kind::Arithmetic:
      fail_context(context, log_index, kLaunchFailed, "launch failed", name + at_line(fault.line) + describe_trap(fault));
      return;
  }
}

}  // namespace subdrv
