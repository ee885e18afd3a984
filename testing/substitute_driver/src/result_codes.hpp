// The driver result codes the emulation answers with, and the name and
// description of every code the driver knows.
#pragma once

#include <cstdint>

namespace subdrv {

enum Code : int {
  kSuccess = 0,
  kInvalidValue = 1,
  kOutOfMemory = 2,
  kNotInitialized = 3,
  kNoDevice = 100,
  kInvalidDevice = 101,
  kInvalidImage = 200,
  kInvalidContext = 201,
  kNoBinaryForGpu = 209,
  kInvalidPtx = 218,
  kUnsupportedPtxVersion = 222,
  kFileNotFound = 301,
  kOperatingSystem = 304,
  kInvalidHandle = 400,
  kIllegalState = 401,
  kNotFound = 500,
  kNotReady = 600,
  kIllegalAddress = 700,
  kLaunchOutOfResources = 701,
  kAssert = 710,
  kMisalignedAddress = 716,
  kLaunchFailed = 719,
  kNotPermitted = 800,
  kNotSupported = 801,
  kStreamCaptureUnsupported = 900,
  kUnknown = 999,
};

struct CodeText {
  int code;
  const char* name;
  const char* description;
};

// Null when the driver does not know `code`.
const CodeText* find_code_text(int code);
// Every known code, ascending.
const CodeText* code_texts_begin();
const CodeText* code_texts_end();

}  // namespace subdrv
