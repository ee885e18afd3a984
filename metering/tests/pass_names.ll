; A module that already uses one of the runtime's names in another form is
; refused with a clear error, never woven through a global of another size
; or a renamed copy. Declarations that match are used as they are.
; RUN: rm -rf %t && split-file %s %t
; RUN: not opt -load-pass-plugin=%metering_pass -passes=metering -disable-output %t/narrow_counter.ll 2>&1 \
; RUN:   | FileCheck %s --check-prefix=NARROW
; RUN: not opt -load-pass-plugin=%metering_pass -passes=metering -disable-output %t/pending_function.ll 2>&1 \
; RUN:   | FileCheck %s --check-prefix=PENDING
; RUN: not opt -load-pass-plugin=%metering_pass -passes=metering -disable-output %t/commit_type.ll 2>&1 \
; RUN:   | FileCheck %s --check-prefix=COMMIT
; RUN: not opt -load-pass-plugin=%metering_pass -passes=metering -disable-output %t/commit_variable.ll 2>&1 \
; RUN:   | FileCheck %s --check-prefix=COMMIT-VARIABLE
; RUN: not opt -load-pass-plugin=%metering_pass -passes=metering -disable-output %t/heap_alloc_type.ll 2>&1 \
; RUN:   | FileCheck %s --check-prefix=HEAP
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %t/matching.ll | FileCheck %s --check-prefix=MATCHING
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %t/nothing_to_meter.ll \
; RUN:   | FileCheck %s --check-prefix=UNTOUCHED

; NARROW: error: metering: the module declares '__curr_memory_usage' as a variable of type i32, but the metering runtime defines it as an i64 variable
; PENDING: error: metering: the module declares '__thread_local_fuel_used' as a function, but the metering runtime defines it as an i64 variable
; COMMIT: error: metering: the module declares '__commit_tls' as a function of type i32 (i32), but the metering runtime defines it as a function of type void ()
; COMMIT-VARIABLE: error: metering: the module declares '__commit_tls' as a variable, but the metering runtime defines it as a function of type void ()
; HEAP: error: metering: the module declares '__heap_alloc' as a function of type ptr (i64), but the metering runtime defines it as a function of type ptr (i64, i64)

; MATCHING: @__curr_memory_usage = external global i64
; MATCHING-NOT: @__curr_memory_usage.1
; MATCHING: define i64 @reads_and_allocates(i64 %n)
; MATCHING: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; MATCHING: load i64, ptr @__curr_memory_usage
; MATCHING: call void @__commit_tls()
; MATCHING-NOT: @__commit_tls.1

; UNTOUCHED-NOT: __thread_local
; UNTOUCHED-NOT: __commit_tls
; UNTOUCHED-NOT: metering.woven

;--- narrow_counter.ll
@__curr_memory_usage = external global i32
define i32 @reads() {
  %v = load i32, ptr @__curr_memory_usage
  ret i32 %v
}

;--- pending_function.ll
declare void @__thread_local_fuel_used()
define void @calls() {
  call void @__thread_local_fuel_used()
  ret void
}

;--- commit_type.ll
declare i32 @__commit_tls(i32)
define void @f() {
  ret void
}

;--- commit_variable.ll
@__commit_tls = global i8 0
define void @f() {
  ret void
}

;--- heap_alloc_type.ll
declare ptr @__heap_alloc(i64)
define ptr @f(i64 %n) {
  %p = call ptr @__heap_alloc(i64 %n)
  ret ptr %p
}

;--- matching.ll
@__curr_memory_usage = external global i64
declare void @__commit_tls()
declare ptr @_Znwm(i64)
define i64 @reads_and_allocates(i64 %n) {
  %p = call ptr @_Znwm(i64 %n)
  %v = load i64, ptr @__curr_memory_usage
  ret i64 %v
}

;--- nothing_to_meter.ll
declare void @elsewhere()
@data = global i64 1
