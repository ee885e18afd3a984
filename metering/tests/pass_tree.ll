; Charges on the edges off a spanning tree: a loop of three blocks without
; calls pays one step per iteration (the cost of all three blocks); the exit
; adds the constant that the tree left out to what the loop held.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %s | FileCheck %s
; The reference placement: a step in every block that charges.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-spanning-tree=false -S %s | FileCheck --check-prefix=BLOCKS %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; The keys of steps and of write-outs come from a table (read-only once
; loaded, never a constant that code generation could fold), not from
; 64-bit immediates.
; CHECK: @metering.keys = private global [2 x i64] [i64 {{-?[0-9]+}}, i64 {{-?[0-9]+}}], section ".data.rel.ro.metering.keys", align 8
; CHECK-LABEL: define void @loop(
; CHECK: header:
; CHECK-NEXT: [[SIGNATURE:%.*]] = phi i64 [ 0, %entry ]
; CHECK-NEXT: [[FUEL:%.*]] = phi i64 [ 0, %entry ]
; CHECK-NOT: {{add|xor}} i64 %metering
; CHECK: body:
; CHECK: [[KEY:%.*]] = load i64, ptr @metering.keys, align 8, !nosanitize
; CHECK-NEXT: add i64 [[FUEL]], 5
; CHECK-NEXT: xor i64 [[SIGNATURE]], [[KEY]]
; CHECK-NEXT: br label %latch
; CHECK: latch:
; CHECK-NEXT: add i64 %i, 1
; CHECK-NEXT: br label %header
; CHECK: exit:
; CHECK: [[OUT:%.*]] = add i64 [[FUEL]], 4
; CHECK: threadlocal.address
; CHECK-NEXT: load
; CHECK-NEXT: add i64 {{%.*}}, [[OUT]]
; BLOCKS-LABEL: define void @loop(
; BLOCKS: header:
; BLOCKS: add i64 {{%.*}}, 2
; BLOCKS: body:
; BLOCKS: add i64 {{%.*}}, 2
; BLOCKS: latch:
; BLOCKS: add i64 {{%.*}}, 1
define void @loop(ptr %p, i64 %n) {
entry:
  br label %header
header:
  %i = phi i64 [ 0, %entry ], [ %next, %latch ]
  %more = icmp ult i64 %i, %n
  br i1 %more, label %body, label %exit
body:
  store volatile i64 %i, ptr %p
  store volatile i64 %i, ptr %p
  br label %latch
latch:
  %next = add i64 %i, 1
  br label %header
exit:
  store volatile i64 %n, ptr %p
  store volatile i64 %n, ptr %p
  ret void
}
