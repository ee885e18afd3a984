; The benchmark's variants: commits without steps, steps without commits.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-block-steps=false -S %s | FileCheck --check-prefix=COMMITS %s
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-commits=false -S %s | FileCheck --check-prefix=STEPS %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @callee()

; COMMITS-LABEL: define void @work(
; COMMITS-NOT: threadlocal.address
; COMMITS: call void @callee()
; COMMITS-NOT: threadlocal.address
; COMMITS: call void @__commit_tls()
; COMMITS-NEXT: ret void
; STEPS-LABEL: define void @work(
; STEPS: threadlocal.address{{.*}}@__thread_local_fuel_used
; STEPS: call void @callee()
; STEPS-NOT: __commit_tls
; STEPS: ret void
define void @work(ptr %p) {
  store volatile i32 1, ptr %p
  call void @callee()
  store volatile i32 2, ptr %p
  ret void
}
