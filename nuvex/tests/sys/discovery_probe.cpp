// A fresh process for each discovery case: the driver cell starts empty and
// the loader's search path is whatever the test put in LD_LIBRARY_PATH.
// Steps come from argv and each prints one line on stdout:
//   bind          culib(): "bound <file of the bound library> nulls=<n>" or "panic <message>"
//   race          two threads make their first driver call at once
//   replace A B   copies file A over B (atomically, by rename)
//   fuel          the out-of-fuel texts, asked before any driver call
//   init          result::init(): "ok" or the error's text form
//   call-null     calls cuProfilerStop (null in one fake): "returned <code>" or "panic <message>"
//   dlopen-count  how many dlopen calls the process has made
#include <dlfcn.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "nuvex/driver/error.hpp"
#include "nuvex/driver/result.hpp"
#include "nuvex/driver/sys.hpp"
#include "errors/panic.hpp"

namespace {
std::atomic<int> dlopen_calls{0};
}

// Linked into this program ahead of libc's, so every search attempt is
// counted; the pause widens the window in which a second thread could race.
extern "C" void* dlopen(const char* file, int mode) {
  using Dlopen = void* (*)(const char*, int);
  static const auto real_dlopen = reinterpret_cast<Dlopen>(dlsym(RTLD_NEXT, "dlopen"));
  dlopen_calls.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return real_dlopen(file, mode);
}

namespace {

std::string bound_file(const nuvex::sys::Lib& lib) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(lib.cuInit), &info) == 0 || info.dli_fname == nullptr) return "?";
  return info.dli_fname;
}

void bind() {
  try {
    const nuvex::sys::Lib& lib = nuvex::sys::culib();
    int nulls = 0;
    const auto* entries = reinterpret_cast<void* const*>(&lib.handle) + 1;
    for (std::size_t i = 0; i < nuvex::sys::entry_count; ++i) nulls += entries[i] == nullptr;
    std::printf("bound %s nulls=%d\n", bound_file(lib).c_str(), nulls);
  } catch (const rt::Panic& panic) {
    std::printf("panic %s\n", panic.message().c_str());
  }
}

void race() {
  std::barrier start(2);
  const nuvex::sys::Lib* seen[2] = {};
  auto first_call = [&](int i) {
    start.arrive_and_wait();
    seen[i] = &nuvex::sys::culib();
  };
  std::thread a(first_call, 0), b(first_call, 1);
  a.join();
  b.join();
  std::printf("same=%d\n", seen[0] == seen[1] ? 1 : 0);
}

void replace(const char* from, const char* to) {
  const std::string staged = std::string(to) + ".staged";
  std::filesystem::copy_file(from, staged, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(staged, to);
  std::printf("replaced\n");
}

void fuel() {
  const nuvex::DriverError error{QEV_ERROR_OUT_OF_FUEL};
  const auto name = nuvex::error_name(error);
  const auto description = nuvex::error_string(error);
  std::printf("name=%s string=%s text=%s\n", name ? *name : "<error>", description ? *description : "<error>",
              error.to_string().c_str());
}

void init() {
  try {
    const auto status = nuvex::result::init();
    std::printf("%s\n", status ? "ok" : status.error().to_string().c_str());
  } catch (const rt::Panic& panic) {
    std::printf("panic %s\n", panic.message().c_str());
  }
}

void call_null() {
  try {
    std::printf("returned %u\n", static_cast<unsigned>(nuvex::sys::cuProfilerStop()));
  } catch (const rt::Panic& panic) {
    std::printf("panic %s\n", panic.message().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    if (step == "bind") {
      bind();
    } else if (step == "race") {
      race();
    } else if (step == "replace" && i + 2 < argc) {
      replace(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (step == "fuel") {
      fuel();
    } else if (step == "init") {
      init();
    } else if (step == "call-null") {
      call_null();
    } else if (step == "dlopen-count") {
      std::printf("dlopen=%d\n", dlopen_calls.load());
    } else {
      std::fprintf(stderr, "unknown step %s\n", argv[i]);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
