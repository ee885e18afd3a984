/*
 * Judges whether device work stays inside the stream-ordered lifetime of the memory it names.
 * misordered_use_of and racing_free_of compare stream clocks when work or a free is queued, while
 * misuse_of and premature_use_of read the atomic flags of the Lifetime. An empty string means that
 * nothing is wrong. record_use fills the list of unfinished uses that racing_free_of later
 * searches.
 */
#include "buffer_lifetime.hpp"

#include <cinttypes>
#include <cstdio>

#include "state.hpp"

namespace subdrv {

namespace {

std::string describe_misuse(const Lifetime& life, const char* what) {
  char text[192];
  std::snprintf(text, sizeof text, "buffer 0x%" PRIxPTR " (%zu bytes) %s", life.base, life.size, what);
  return text;
}

}  // namespace

std::string premature_use_of(const Lifetime& life) {
  if (life.freed.load(std::memory_order_acquire) || life.usable.load(std::memory_order_acquire)) return {};
  return describe_misuse(life,
                         "used before its stream reached its cuMemAllocAsync (from a stream that did not wait for it)");
}

std::string misuse_of(const Lifetime& life) {
  if (life.freed.load(std::memory_order_acquire)) {
    return describe_misuse(life, life.stream_ordered ? kUsedAfterAsynchronousFree : "used after it was freed");
  }
  return premature_use_of(life);
}

std::string misordered_use_of(const Lifetime& life, const StreamClock& ordered_after) {
  if (!life.stream_ordered || life.usable.load(std::memory_order_acquire)) return {};
  if (ordered_after.covers(life.allocating_stream, life.allocation_sequence)) return {};
  // misuse_of reads the flags again, so the answer is still empty when the stream reaches the
  // allocation just after the test above.
  return misuse_of(life);
}

std::shared_ptr<std::atomic<bool>> record_use(Lifetime& life, const Stream& target, std::string what) {
  std::erase_if(life.uses, [](const Lifetime::Use& use) { return use.finished->load(std::memory_order_acquire); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The sequence is that of the work about to be queued: with tail() at 7 the use is recorded as
  // 8, so nothing else may be queued on the target in between.
  life.uses.push_back({target.id(), target.tail() + 1, finished, std::move(what)});
  return finished;
}

std::string racing_free_of(const Lifetime& life, uint32_t freeing_stream, const StreamClock& ordered_after) {
  for (const Lifetime::Use& use : life.uses) {
    if (use.stream == freeing_stream || use.finished->load(std::memory_order_acquire)) continue;
    if (ordered_after.covers(use.stream, use.sequence)) continue;
    char text[256];
    std::snprintf(text, sizeof text,
                  "buffer 0x%" PRIxPTR " (%zu bytes) freed on a stream that did not wait for %s on another stream",
                  life.base, life.size, use.what.c_str());
    return text;
  }
  return {};
}

std::shared_ptr<Lifetime> lifetime_at(uintptr_t address) {
  const auto& allocations = driver().allocations;
  // When one allocation ends at 0x1100 and another starts there, upper_bound steps past the
  // second, so 0x1100 names the one that starts there.
  auto above = allocations.upper_bound(address);
  if (above != allocations.begin()) {
    const Allocation& a = std::prev(above)->second;
    // An end address counts: kernels are handed ends of ranges too.
    if (address <= a.base + a.size) return a.life;
  }
  return nullptr;
}

}  // namespace subdrv
