// Heap accounting at the heap requests of metered code: the three exported
// byte counters are updated right before each request, with relaxed atomics
// and no call.
#pragma once

namespace llvm {
class Function;
class TargetLibraryInfo;
}

namespace metering {

// Counts every allocation, resize and sized release the function makes;
// warns about releases whose size is unknown (they cannot be counted).
// `library` recognises the standard heap functions by name and prototype.
void count_heap_requests(llvm::Function& function, const llvm::TargetLibraryInfo& library);

}  // namespace metering
