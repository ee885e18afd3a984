// Rounding modifiers and the float rules shared by the float and conversion
// families: directed rounding through small strictfp helpers that set the
// host's rounding mode around one constrained operation, .ftz, .sat, and
// the one NaN pattern single precision produces.
#pragma once

#include <optional>

#include <llvm/IR/Intrinsics.h>

#include "lowering.hpp"

namespace ptx {

enum class Rounding { nearest, zero, down, up };

// .rn/.rz/.rm/.rp (or the .rni/.rzi/.rmi/.rpi forms with `integer`).
std::optional<Rounding> rounding_of(const Instruction& in, bool integer);

// Calls the constrained intrinsic `id` on `args` with the host rounding mode
// set to `mode` around it. `result` is the result type (casts name it).
llvm::Value* with_rounding(FunctionLowering& f, Rounding mode, llvm::Intrinsic::ID id, llvm::ArrayRef<llvm::Value*> args,
                           llvm::Type* result);

// f32 results: any NaN becomes 0x7FFFFFFF.
llvm::Value* canonical_nan(FunctionLowering& f, llvm::Value* v);
// f32 .ftz: a subnormal becomes zero of the same sign.
llvm::Value* flush_subnormal(FunctionLowering& f, llvm::Value* v);
// f32 .sat: clamp to [0, 1], NaN and -0 to +0.
llvm::Value* saturate(FunctionLowering& f, llvm::Value* v);

}  // namespace ptx
