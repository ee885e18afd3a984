; The woven IR: block steps, commits, heap accounting and metered copies.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %s 2>&1 | FileCheck %s
; The warning about an unsized release comes first (stderr).
; CHECK: warning: {{.*}}heap request '_ZdlPv' has no size and is not counted
; Hidden, initial-exec: no call per access.
; CHECK: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
; The signature is reached 8 bytes after the fuel (one block in the runtime).
; CHECK-NOT: @__thread_local_runtime_signature

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

$inline_helper = comdat any

declare void @callee()
declare void @abort() noreturn
declare i32 @__gxx_personality_v0(...)
declare ptr @_Znwm(i64)
declare void @_ZdlPvm(ptr, i64)
declare void @_ZdlPv(ptr)

; Only returns a constant: no step, still commits.
; CHECK-LABEL: define i32 @constant()
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 42
define i32 @constant() {
  ret i32 42
}

; One block of cost 2 (two stores): a constant step, then the commit.
; CHECK-LABEL: define void @straight(
; CHECK: store volatile i32 2
; CHECK-NEXT: [[K:%.*]] = load i64, ptr @metering.keys{{(\.[0-9]+)?}}, align 8
; CHECK-NEXT: [[F:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK-NEXT: [[FV:%.*]] = load i64, ptr [[F]]
; CHECK-NEXT: [[FN:%.*]] = add i64 [[FV]], 2
; CHECK-NEXT: store i64 [[FN]], ptr [[F]]
; CHECK-NEXT: [[S:%.*]] = getelementptr i8, ptr [[F]], i64 8
; CHECK-NEXT: [[SV:%.*]] = load i64, ptr [[S]]
; CHECK-NEXT: [[SN:%.*]] = xor i64 [[SV]], [[K]]
; CHECK-NEXT: store i64 [[SN]], ptr [[S]]
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret void
define void @straight(ptr %p) {
  store volatile i32 1, ptr %p
  store volatile i32 2, ptr %p
  ret void
}

; Charges are written out before every call, so a callee's commit sees them;
; the call-only block after it charges nothing more.
; CHECK-LABEL: define void @before_call(
; CHECK: store volatile i32 1
; CHECK: add i64 {{%.*}}, 1
; CHECK: xor i64
; CHECK: call void @callee()
; CHECK-NOT: threadlocal.address
; CHECK: call void @__commit_tls()
define void @before_call(ptr %p) {
  store volatile i32 1, ptr %p
  call void @callee()
  ret void
}

; Unwinding does not commit: the landing pad's charge is written out before
; resume, without a commit.
; CHECK-LABEL: define void @unwinds(
; CHECK: invoke void @callee()
; CHECK: landingpad
; CHECK: @__thread_local_fuel_used
; CHECK-NOT: call void @__commit_tls()
; CHECK: resume
define void @unwinds(ptr %p) personality ptr @__gxx_personality_v0 {
entry:
  invoke void @callee() to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %lp = landingpad { ptr, i32 } cleanup
  store volatile i32 3, ptr %p
  resume { ptr, i32 } %lp
}

; A path that never returns charges but does not commit.
; CHECK-LABEL: define void @never_returns(
; CHECK: @__thread_local_fuel_used
; CHECK-NOT: __commit_tls
; CHECK: call void @abort()
; CHECK-NEXT: unreachable
define void @never_returns(ptr %p) {
  store volatile i32 4, ptr %p
  call void @abort()
  unreachable
}

; Heap requests: the counters move first, in the fixed order, then the call.
; The peak is read first and swapped only while the previous count is
; greater; those blocks are accounting, not code: they carry no step.
; CHECK-LABEL: define void @heap(
; CHECK: store volatile i32 5
; CHECK: getelementptr i8, ptr %{{.*}}, i64 8
; CHECK-NOT: threadlocal.address
; CHECK: [[PREV:%.*]] = atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK-NEXT: atomicrmw add ptr @__total_memory_usage, i64 %n monotonic
; CHECK-NEXT: [[PEAK:%.*]] = load atomic i64, ptr @__max_memory_usage monotonic
; CHECK-NEXT: [[HIGHER:%.*]] = icmp sgt i64 [[PREV]], [[PEAK]]
; CHECK-NEXT: br i1 [[HIGHER]], label %[[RAISE:.*]], label %[[DONE:.*]]
; CHECK: [[RAISE]]:
; CHECK-NEXT: [[EXPECTED:%.*]] = phi i64 [ [[PEAK]], %{{.*}} ], [ [[SEEN:%.*]], %[[RAISE]] ]
; CHECK-NEXT: [[PAIR:%.*]] = cmpxchg ptr @__max_memory_usage, i64 [[EXPECTED]], i64 [[PREV]] monotonic monotonic
; CHECK-NEXT: [[SEEN]] = extractvalue { i64, i1 } [[PAIR]], 0
; CHECK-NEXT: [[SWAPPED:%.*]] = extractvalue { i64, i1 } [[PAIR]], 1
; CHECK-NEXT: [[STILL_HIGHER:%.*]] = icmp sgt i64 [[PREV]], [[SEEN]]
; CHECK-NEXT: [[RETRY:%.*]] = select i1 [[SWAPPED]], i1 false, i1 [[STILL_HIGHER]]
; CHECK-NEXT: br i1 [[RETRY]], label %[[RAISE]], label %[[DONE]]
; CHECK: [[DONE]]:
; CHECK-NEXT: call ptr @_Znwm(i64 %n)
; CHECK-NOT: threadlocal.address
; CHECK: atomicrmw sub ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call void @_ZdlPvm(ptr %q, i64 %n)
define void @heap(i64 %n, ptr %p) {
  store volatile i32 5, ptr %p
  %q = call ptr @_Znwm(i64 %n)
  call void @_ZdlPvm(ptr %q, i64 %n)
  ret void
}

; An unsized release is left uncounted (and warned about).
; CHECK-LABEL: define void @unsized(
; CHECK-NOT: atomicrmw
; CHECK: call void @_ZdlPv(
define void @unsized(ptr %q) {
  call void @_ZdlPv(ptr %q)
  ret void
}

; A mergeable copy gets a name and comdat of its own, hidden.
; CHECK-LABEL: define linkonce_odr hidden i32 @inline_helper.metered(i32 %x) comdat {
; CHECK: call void @__commit_tls()
define linkonce_odr i32 @inline_helper(i32 %x) comdat {
  %y = mul i32 %x, 7
  ret i32 %y
}

; A musttail call commits before it; nothing may stand between it and ret.
; CHECK-LABEL: define i32 @forwards(
; CHECK: call void @__commit_tls()
; CHECK-NEXT: [[R:%.*]] = musttail call i32 @inline_helper.metered(i32 %x)
; CHECK-NEXT: ret i32 [[R]]
define i32 @forwards(i32 %x) {
  %r = musttail call i32 @inline_helper(i32 %x)
  ret i32 %r
}

; CHECK: declare void @__commit_tls() #[[NOUNWIND:[0-9]+]]
; CHECK: attributes #[[NOUNWIND]] = { nounwind }
