; The profiling build: every block of the manifest counts its runs in the
; module's counter array, registered in the section the runtime walks.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-profile -S %s | FileCheck %s
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %s | FileCheck --check-prefix=PLAIN %s
; Apart from the counters, the woven code and the manifest are the normal
; build's: the same charges in the same places.
; RUN: rm -rf %t && mkdir -p %t/profile %t/plain
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-profile -metering-manifest-dir=%t/profile -S %s \
; RUN:   | grep -v metering.profile | sed -E 's/%[0-9]+/%N/g' > %t/profile.ll
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-manifest-dir=%t/plain -S %s \
; RUN:   | sed -E 's/%[0-9]+/%N/g' > %t/plain.ll
; RUN: diff %t/plain.ll %t/profile.ll
; RUN: cat %t/plain/*.manifest > %t/plain.manifest && cat %t/profile/*.manifest > %t/profile.manifest
; RUN: diff %t/plain.manifest %t/profile.manifest
; The lines of the blocks, from the debug locations as they were before
; weaving; none for a function without debug information.
; RUN: cat %t/profile/*.lines | FileCheck --check-prefix=LINES %s
; RUN: not ls %t/plain/*.lines

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @callee()

; Eight blocks in manifest order; the record points at the names, the
; counters and the source.
; CHECK: @metering.profile.counts = private global [8 x i64] zeroinitializer, align 8
; CHECK: @metering.profile.name = private unnamed_addr constant [5 x i8] c"loop\00"
; CHECK: @metering.profile.name.[[N:[0-9]+]] = private unnamed_addr constant [6 x i8] c"calls\00"
; CHECK: @metering.profile.functions = private constant [2 x { ptr, i64 }] [{ ptr, i64 } { ptr @metering.profile.name, i64 5 }, { ptr, i64 } { ptr @metering.profile.name.[[N]], i64 3 }], align 8
; CHECK: @metering.profile.source = private unnamed_addr constant [{{[0-9]+}} x i8] c"{{.*}}pass_profile.ll\00"
; CHECK: @metering.profile.module = private constant { ptr, ptr, i64, ptr } { ptr @metering.profile.source, ptr @metering.profile.functions, i64 2, ptr @metering.profile.counts }, section "__metering_profile", align 8
; CHECK: @llvm.used = appending global [1 x ptr] [ptr @metering.profile.module]

; LINES: # metering lines 1
; LINES-NEXT: source {{.*}}pass_profile.ll
; LINES-NEXT: # function	block	file	line
; LINES-NEXT: loop	-		0
; LINES-NEXT: loop	0		0
; LINES: loop	4		0
; LINES-NEXT: calls	-	/src/calls.cpp	40
; LINES-NEXT: calls	0	/src/calls.cpp	41
; LINES-NEXT: calls	1	/src/calls.cpp	43
; LINES-NEXT: calls	2	/src/include/callee.h	7
; LINES-NOT: {{.}}

; PLAIN-NOT: metering.profile
; PLAIN-NOT: atomicrmw

; Each block's counter at its start, whether or not it charges; the loop's
; blocks count every iteration.
; CHECK-LABEL: define i64 @loop(
; CHECK: entry:
; CHECK-NEXT: atomicrmw add ptr @metering.profile.counts, i64 1 monotonic, align 8, !nosanitize
; CHECK: header:
; CHECK: atomicrmw add ptr getelementptr inbounds ([8 x i64], ptr @metering.profile.counts, i64 0, i64 1), i64 1 monotonic
; CHECK: body:
; CHECK-NEXT: atomicrmw add ptr getelementptr inbounds ([8 x i64], ptr @metering.profile.counts, i64 0, i64 2), i64 1 monotonic
; CHECK: latch:
; CHECK-NEXT: atomicrmw add ptr getelementptr inbounds ([8 x i64], ptr @metering.profile.counts, i64 0, i64 3), i64 1 monotonic
; CHECK: exit:
; CHECK-NEXT: atomicrmw add ptr getelementptr inbounds ([8 x i64], ptr @metering.profile.counts, i64 0, i64 4), i64 1 monotonic
define i64 @loop(i64 %n) {
entry:
  br label %header
header:
  %i = phi i64 [ 0, %entry ], [ %next, %latch ]
  %done = icmp eq i64 %i, %n
  br i1 %done, label %exit, label %body
body:
  %x = mul i64 %i, 3
  %y = xor i64 %x, %n
  br label %latch
latch:
  %next = add i64 %i, 1
  br label %header
exit:
  ret i64 %i
}

; The second function's counters follow the first's; the entry's counter
; goes after its allocas, which stay static.
; CHECK-LABEL: define void @calls(
; CHECK: entry:
; CHECK-NEXT: %a = alloca i64
; CHECK-NEXT: atomicrmw add ptr getelementptr inbounds ([8 x i64], ptr @metering.profile.counts, i64 0, i64 5), i64 1 monotonic
; CHECK: side:
; CHECK-NEXT: atomicrmw add ptr getelementptr inbounds ([8 x i64], ptr @metering.profile.counts, i64 0, i64 6), i64 1 monotonic
; CHECK: join:
; CHECK: atomicrmw add ptr getelementptr inbounds ([8 x i64], ptr @metering.profile.counts, i64 0, i64 7), i64 1 monotonic
; CHECK-NOT: atomicrmw
; CHECK: ret void
define void @calls(i1 %c) !dbg !4 {
entry:
  %a = alloca i64
  store i64 1, ptr %a, !dbg !6
  br i1 %c, label %join, label %side, !dbg !6
side:
  %v = load i64, ptr %a
  %w = add i64 %v, 7, !dbg !7
  store i64 %w, ptr %a, !dbg !7
  br label %join, !dbg !7
join:
  call void @callee(), !dbg !9
  ret void, !dbg !10
}

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!2}
!0 = distinct !DICompileUnit(language: DW_LANG_C_plus_plus_14, file: !1, emissionKind: LineTablesOnly)
!1 = !DIFile(filename: "calls.cpp", directory: "/src")
!2 = !{i32 2, !"Debug Info Version", i32 3}
!3 = !DISubroutineType(types: !{})
!4 = distinct !DISubprogram(name: "calls", scope: !1, file: !1, line: 40, type: !3, unit: !0, spFlags: DISPFlagDefinition)
!6 = !DILocation(line: 41, scope: !4)
!7 = !DILocation(line: 43, scope: !4)
; An inlined callee's first line: the block starts in the header.
!8 = distinct !DISubprogram(name: "inlined", scope: !11, file: !11, line: 5, type: !3, unit: !0, spFlags: DISPFlagDefinition)
!9 = !DILocation(line: 7, scope: !8, inlinedAt: !10)
!10 = !DILocation(line: 45, scope: !4)
!11 = !DIFile(filename: "../src/include/callee.h", directory: "/src")
