; What the pass inserts is marked: sanitizers skip its loads and stores
; (!nosanitize), and in a function with debug info every inserted
; instruction has a location.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @callee()

; CHECK-LABEL: define void @with_debug_info(
; CHECK: [[F:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used), !dbg [[CALL_LINE:![0-9]+]]
; CHECK-NEXT: load i64, ptr [[F]], align 8, !dbg [[CALL_LINE]], !nosanitize [[NOSAN:![0-9]+]]
; CHECK-NEXT: add i64 {{.*}}, !dbg [[CALL_LINE]]
; CHECK-NEXT: store i64 {{.*}}, ptr [[F]], align 8, !dbg [[CALL_LINE]], !nosanitize [[NOSAN]]
; CHECK: load i64, {{.*}} !nosanitize [[NOSAN]]
; CHECK: store i64 {{.*}} !nosanitize [[NOSAN]]
; CHECK-NEXT: call void @callee(), !dbg [[CALL_LINE]]
; CHECK: call void @__commit_tls(), !dbg [[RET_LINE:![0-9]+]]
; CHECK-NEXT: ret void, !dbg [[RET_LINE]]
define void @with_debug_info(ptr %p) !dbg !5 {
  store volatile i32 1, ptr %p, !dbg !8
  call void @callee(), !dbg !9
  store volatile i32 2, ptr %p, !dbg !10
  ret void, !dbg !10
}

; Without debug info: no location, still marked for the sanitizers.
; CHECK-LABEL: define void @without_debug_info(
; CHECK: store i64 {{.*}}, !nosanitize
; CHECK-NOT: !dbg
; CHECK: ret void
define void @without_debug_info(ptr %p) {
  store volatile i32 1, ptr %p
  ret void
}

; CHECK-DAG: [[NOSAN]] = !{}
; CHECK-DAG: [[CALL_LINE]] = !DILocation(line: 3,
; CHECK-DAG: [[RET_LINE]] = !DILocation(line: 4,

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3, !4}
!0 = distinct !DICompileUnit(language: DW_LANG_C_plus_plus_14, file: !1, producer: "test", isOptimized: true, runtimeVersion: 0, emissionKind: FullDebug)
!1 = !DIFile(filename: "inserted.cpp", directory: "/")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!4 = !{i32 7, !"Dwarf Version", i32 5}
!5 = distinct !DISubprogram(name: "with_debug_info", scope: !1, file: !1, line: 1, type: !6, unit: !0, spFlags: DISPFlagDefinition | DISPFlagOptimized)
!6 = !DISubroutineType(types: !7)
!7 = !{null}
!8 = !DILocation(line: 2, scope: !5)
!9 = !DILocation(line: 3, scope: !5)
!10 = !DILocation(line: 4, scope: !5)
