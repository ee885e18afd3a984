/*
 * Answers a handful of CUDA driver calls from values a test sets beforehand, and keeps the name
 * and arguments of the latest call for the test to read back. The setters store into file-wide
 * variables; an entry point notes its name there, fills its out-values and, except for the two
 * error-text calls, returns the stored result code. The state is shared without locking and
 * outlives a single test, so a test that needs a known start calls fake_driver_reset first.
 */
#include <algorithm>
#include <cstring>

#include "control.h"

namespace {

CUresult result_code = CUDA_SUCCESS;
const char* last_call = "";
unsigned long long last_args[12] = {};
// Borrowed, not copied: the string given to fake_driver_set_text must live for as long as the
// error-text calls may hand it out.
const char* text = nullptr;
CUresult text_status = CUDA_SUCCESS;
// A copy of the bytes given, without a terminator of its own; device_name_size says how many of
// them count.
char device_name[256] = {};
std::size_t device_name_size = 0;
CUcontext current_context = nullptr;

// Clears all twelve slots before filling from the front, so a call with two arguments leaves slots
// 2 to 11 at zero rather than showing an earlier call's values. Twelve arguments is the limit;
// cuLaunchKernel uses eleven. A negative int is sign-extended, so -1 reads back as all 64 bits
// set.
template <class... Args>
void record(Args... args) {
  std::fill(last_args, last_args + 12, 0ull);
  std::size_t i = 0;
  ((last_args[i++] = static_cast<unsigned long long>(args)), ...);
}

// Pointers need this step because the static_cast in record cannot turn a pointer into an integer.
unsigned long long bits(const void* p) { return reinterpret_cast<unsigned long long>(p); }

}  // namespace

extern "C" {

// Also called from the generated weak entry points, which is why it has external linkage. It
// leaves last_args alone, so after an entry point that does not record, the arguments still belong
// to an earlier call.
CUresult fake_driver_note_call(const char* name) {
  last_call = name;
  return result_code;
}

void fake_driver_set_result(CUresult status) { result_code = status; }
const char* fake_driver_last_call() { return last_call; }
const unsigned long long* fake_driver_last_args() { return last_args; }
void fake_driver_reset() {
  result_code = CUDA_SUCCESS;
  last_call = "";
  // With no arguments this only zeroes the slots.
  record();
  text = nullptr;
  text_status = CUDA_SUCCESS;
  device_name_size = 0;
  current_context = nullptr;
}
void fake_driver_set_text(const char* new_text, CUresult status) {
  text = new_text;
  text_status = status;
}
void fake_driver_set_device_name(const char* bytes, std::size_t size) {
  // Capped at the 256 bytes of the buffer; a longer name is cut.
  device_name_size = std::min(size, sizeof device_name);
  std::memcpy(device_name, bytes, device_name_size);
}
void fake_driver_set_current_context(CUcontext context) { current_context = context; }

CUresult cuInit(unsigned int Flags) {
  record(Flags);
  return fake_driver_note_call("cuInit");
}

CUresult cuGetErrorName(CUresult error, const char** pStr) {
  record(error);
  // The returned code is dropped on purpose: the answer is text_status, so a test can make another
  // call fail and still have its error text looked up.
  fake_driver_note_call("cuGetErrorName");
  *pStr = text;
  return text_status;
}

CUresult cuGetErrorString(CUresult error, const char** pStr) {
  record(error);
  fake_driver_note_call("cuGetErrorString");
  *pStr = text;
  return text_status;
}

// Adding 100 keeps handle and ordinal apart: ordinal 0 gives device 100, so passing the ordinal
// where the handle belongs shows in the recorded arguments. The out-value is written even when the
// set code is a failure.
CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  record(ordinal);
  *device = ordinal + 100;
  return fake_driver_note_call("cuDeviceGet");
}

CUresult cuDeviceGetAttribute(int* pi, CUdevice_attribute attrib, CUdevice dev) {
  record(attrib, dev);
  *pi = 7;
  return fake_driver_note_call("cuDeviceGetAttribute");
}

CUresult cuDeviceGetName(char* name, int len, CUdevice dev) {
  record(len, dev);
  // Copies the smaller of the stored size and `len`, and adds no terminator: a caller sees one
  // only if the test's bytes include it or its buffer was zeroed.
  std::memcpy(name, device_name, std::min<std::size_t>(device_name_size, static_cast<std::size_t>(len)));
  return fake_driver_note_call("cuDeviceGetName");
}

CUresult cuCtxGetCurrent(CUcontext* pctx) {
  *pctx = current_context;
  return fake_driver_note_call("cuCtxGetCurrent");
}

CUresult cuMemAllocAsync(CUdeviceptr* dptr, size_t bytesize, CUstream hStream) {
  record(bytesize, bits(hStream));
  *dptr = 0xd000;
  return fake_driver_note_call("cuMemAllocAsync");
}

CUresult cuMemPrefetchAsync_v2(CUdeviceptr devPtr, size_t count, CUmemLocation location, unsigned int flags,
                               CUstream hStream) {
  record(devPtr, count, location.type, location.id, flags, bits(hStream));
  return fake_driver_note_call("cuMemPrefetchAsync_v2");
}

CUresult cuMemGetInfo_v2(size_t* free, size_t* total) {
  *free = 11;
  *total = 22;
  return fake_driver_note_call("cuMemGetInfo_v2");
}

CUresult cuOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, CUfunction func,
                                          CUoccupancyB2DSize blockSizeToDynamicSMemSize, size_t dynamicSMemSize,
                                          int blockSizeLimit) {
  // The callback is a function pointer, so it is first cast to an object pointer that bits
  // accepts.
  record(bits(func), bits(reinterpret_cast<const void*>(blockSizeToDynamicSMemSize)), dynamicSMemSize,
         blockSizeLimit);
  *minGridSize = 3;
  *blockSize = 4;
  return fake_driver_note_call("cuOccupancyMaxPotentialBlockSize");
}

CUresult cuLaunchKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY, unsigned int gridDimZ,
                        unsigned int blockDimX, unsigned int blockDimY, unsigned int blockDimZ,
                        unsigned int sharedMemBytes, CUstream hStream, void** kernelParams, void** extra) {
  record(bits(f), gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ, sharedMemBytes, bits(hStream),
         bits(kernelParams), bits(extra));
  return fake_driver_note_call("cuLaunchKernel");
}

// A version that is neither 12.6 nor the substitute's, so that a report
// shows which driver it read.
CUresult cuDriverGetVersion(int* driverVersion) {
  *driverVersion = 13020;
  return fake_driver_note_call("cuDriverGetVersion");
}

CUresult cuImportExternalMemory(CUexternalMemory* extMem_out, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* memHandleDesc) {
  // Reads the descriptor during the call and keeps no pointer to it. Of the handle union only the
  // file descriptor member is noted.
  record(memHandleDesc->type, memHandleDesc->handle.fd, memHandleDesc->size, memHandleDesc->flags);
  *extMem_out = reinterpret_cast<CUexternalMemory>(0xe000);
  return fake_driver_note_call("cuImportExternalMemory");
}

}  // extern "C"
