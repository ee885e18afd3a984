; The profiling build: every block of the manifest counts its runs in the
; function's calling context under the caller's, which the entry finds (the
; caller's last entered, else the runtime's) and every return hands back; the
; module is registered in the section the runtime walks.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-profile -S %s | FileCheck %s
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %s | FileCheck --check-prefix=PLAIN %s
; Only the owning thread writes its copy: a plain increment, no locked
; instruction, on either target.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-profile %s \
; RUN:   | llc -O2 -relocation-model=pic | FileCheck --check-prefix=X86 %s
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-profile -S %s | sed -e '/^target datalayout/d' \
; RUN:   | llc -O2 -mtriple=aarch64-linux-gnu -relocation-model=pic | FileCheck --check-prefix=AARCH64 %s
; Apart from the counters, the woven code and the manifest are the normal
; build's: the same charges in the same places. The entry's own code moves to
; a block after the thread's copy is found, so labels, blank lines, comments
; and numbering are left out, and so are the branches to the entry's code
; (the normal build has none: no block branches to the entry).
; RUN: rm -rf %t && mkdir -p %t/profile %t/plain
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-profile -metering-manifest-dir=%t/profile -S %s \
; RUN:   | grep -v -E 'metering[._]profile|branch_weights|br label %entry(,|$)' \
; RUN:   | sed -E -e '/^([-a-zA-Z._0-9]+:|;|$)/d' -e 's/%[0-9]+/%N/g' -e 's/![0-9]+/!N/g' > %t/profile.ll
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-manifest-dir=%t/plain -S %s \
; RUN:   | sed -E -e '/^([-a-zA-Z._0-9]+:|;|$)/d' -e 's/%[0-9]+/%N/g' -e 's/![0-9]+/!N/g' > %t/plain.ll
; RUN: diff %t/plain.ll %t/profile.ll
; RUN: cat %t/plain/*.manifest > %t/plain.manifest && cat %t/profile/*.manifest > %t/profile.manifest
; RUN: diff %t/plain.manifest %t/profile.manifest
; The identity changes with one block's cost (one more instruction in the
; loop's body) and with the keys (another seed), in the normal build too.
; RUN: grep '^identity' %t/plain/*.manifest > %t/identity
; RUN: FileCheck --check-prefix=IDENTITY --input-file=%t/identity %s
; RUN: sed -e 's/^  %y = xor i64 %x, %n$/&\n  %z = add i64 %y, 1/' %s > %t/costlier.ll
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-manifest-dir=%t/costlier -o /dev/null %t/costlier.ll
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -metering-seed=7 -metering-manifest-dir=%t/reseeded \
; RUN:   -o /dev/null %s
; RUN: cat %t/costlier/*.manifest | grep -v -E '^(identity|source)' > %t/costlier.rows
; RUN: cat %t/plain/*.manifest | grep -v -E '^(identity|source)' | not diff - %t/costlier.rows
; RUN: cat %t/costlier/*.manifest | grep '^identity' | not diff %t/identity -
; RUN: cat %t/reseeded/*.manifest | grep '^identity' | not diff %t/identity -
; The lines of the blocks, from the debug locations as they were before
; weaving; none for a function without debug information.
; RUN: cat %t/profile/*.lines | FileCheck --check-prefix=LINES %s
; RUN: not ls %t/plain/*.lines

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @callee()

; Eleven rows in manifest order, in the section of all counters (where the
; runtime adds up each row over the contexts); the record points at the
; functions, the counters and the source, and carries the module's identity
; (the manifest's, which the runtime writes with the counts); each function's
; record names it, its blocks, its module and its first row's counter.
; CHECK: @metering.profile.counts = private global [11 x i64] zeroinitializer, section "__metering_profile_counts", align 8
; CHECK: @metering.profile.module = private constant { ptr, i64, ptr, i64, ptr } { ptr @metering.profile.source, i64 {{-?[1-9][0-9]*}}, ptr @metering.profile.functions, i64 3, ptr @metering.profile.counts }, section "__metering_profile", align 8
; CHECK: @llvm.used = appending global [1 x ptr] [ptr @metering.profile.module]
; CHECK: @metering.profile.name = private unnamed_addr constant [5 x i8] c"loop\00"
; CHECK: @metering.profile.name.[[N:[0-9]+]] = private unnamed_addr constant [6 x i8] c"calls\00"
; CHECK: @metering.profile.functions = private constant [3 x { ptr, i64, ptr, ptr }] [{ ptr, i64, ptr, ptr } { ptr @metering.profile.name, i64 5, ptr @metering.profile.module, ptr @metering.profile.counts }, { ptr, i64, ptr, ptr } { ptr @metering.profile.name.[[N]], i64 3, ptr @metering.profile.module, ptr getelementptr inbounds ([11 x i64], ptr @metering.profile.counts, i64 0, i64 5) }, {{.*}}], align 8
; CHECK: @metering.profile.source = private unnamed_addr constant [{{[0-9]+}} x i8] c"{{.*}}pass_profile.ll\00"
; The thread's current context, this library's own.
; CHECK: @__metering_profile_current = external hidden thread_local(initialexec) global ptr

; CONFLICT: error: metering: the module declares '__metering_profile_current' as a variable of type i32, but the metering runtime defines it as a pointer variable

; IDENTITY: {{^}}identity	0x{{[0-9a-f]{16}$}}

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
; LINES-NEXT: catches	-		0
; LINES: catches	2		0
; LINES-NOT: {{.}}

; PLAIN-NOT: metering{{.}}profile
; PLAIN-NOT: load atomic

; The entry takes the context the caller entered last when it is this
; function's (likely), else asks the runtime, as it does outside counted code
; (no caller's context, unlikely); the context's counters are read once;
; then each block's counter at its start, whether or not it charges; the
; loop's blocks count every iteration. The return gives the caller's
; context back.
; CHECK-LABEL: define i64 @loop(
; CHECK-NEXT: metering.profile.entry:
; CHECK-NEXT: %metering.profile.slot = call ptr @llvm.threadlocal.address.p0(ptr @__metering_profile_current)
; CHECK-NEXT: %metering.profile.caller = load ptr, ptr %metering.profile.slot, align 8, !nosanitize
; CHECK-NEXT: %metering.profile.outside = icmp eq ptr %metering.profile.caller, null
; CHECK-NEXT: br i1 %metering.profile.outside, label %metering.profile.ask, label %metering.profile.check, !prof [[UNLIKELY:![0-9]+]]
; CHECK: metering.profile.check:
; CHECK-NEXT: %metering.profile.last_field = getelementptr inbounds i8, ptr %metering.profile.caller, i64 8
; CHECK-NEXT: %metering.profile.last = load ptr, ptr %metering.profile.last_field, align 8, !nosanitize
; CHECK-NEXT: %metering.profile.last_function_field = getelementptr inbounds i8, ptr %metering.profile.last, i64 0
; CHECK-NEXT: %metering.profile.last_function = load ptr, ptr %metering.profile.last_function_field, align 8, !nosanitize
; CHECK-NEXT: %metering.profile.hit = icmp eq ptr %metering.profile.last_function, @metering.profile.functions
; CHECK-NEXT: br i1 %metering.profile.hit, label %entry, label %metering.profile.ask, !prof [[LIKELY:![0-9]+]]
; CHECK: metering.profile.ask:
; CHECK-NEXT: %metering.profile.entered = call ptr @__metering_profile_enter(ptr %metering.profile.caller, ptr @metering.profile.functions)
; CHECK-NEXT: br label %entry
; CHECK: entry:
; CHECK-NEXT: %metering.profile.own = phi ptr [ %metering.profile.last, %metering.profile.check ], [ %metering.profile.entered, %metering.profile.ask ]
; CHECK-NEXT: store ptr %metering.profile.own, ptr %metering.profile.slot, align 8, !nosanitize
; CHECK-NEXT: %metering.profile.counts_field = getelementptr inbounds i8, ptr %metering.profile.own, i64 16
; CHECK-NEXT: %metering.profile.counts = load ptr, ptr %metering.profile.counts_field, align 8, !nosanitize
; CHECK-NEXT: %metering.profile.counter = getelementptr inbounds i64, ptr %metering.profile.counts, i64 0
; CHECK-NEXT: %metering.profile.count = load atomic i64, ptr %metering.profile.counter monotonic, align 8, !nosanitize
; CHECK-NEXT: %metering.profile.next = add i64 %metering.profile.count, 1
; CHECK-NEXT: store atomic i64 %metering.profile.next, ptr %metering.profile.counter monotonic, align 8, !nosanitize
; CHECK-NEXT: br label %header
; CHECK: header:
; CHECK: %[[COUNTER:.+]] = getelementptr inbounds i64, ptr %metering.profile.counts, i64 1
; CHECK-NEXT: %[[COUNT:.+]] = load atomic i64, ptr %[[COUNTER]] monotonic, align 8
; CHECK-NEXT: %[[NEXT:.+]] = add i64 %[[COUNT]], 1
; CHECK-NEXT: store atomic i64 %[[NEXT]], ptr %[[COUNTER]] monotonic, align 8
; CHECK: body:
; CHECK-NEXT: getelementptr inbounds i64, ptr %metering.profile.counts, i64 2
; CHECK: latch:
; CHECK-NEXT: getelementptr inbounds i64, ptr %metering.profile.counts, i64 3
; CHECK: exit:
; CHECK-NEXT: getelementptr inbounds i64, ptr %metering.profile.counts, i64 4
; CHECK-NOT: ptr %metering.profile.counts,
; CHECK: call void @__commit_tls()
; CHECK-NEXT: store ptr %metering.profile.caller, ptr %metering.profile.slot, align 8, !nosanitize
; CHECK-NEXT: ret i64 %i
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

; The second function's record follows the first's; the allocas stay in
; the entry, static, and what is added there takes the location of the
; entry's first line.
; CHECK-LABEL: define void @calls(
; CHECK-NEXT: metering.profile.entry:
; CHECK-NEXT: %a = alloca i64
; CHECK-NEXT: %metering.profile.slot = call ptr @llvm.threadlocal.address.p0(ptr @__metering_profile_current), !dbg [[FIRST_LINE:![0-9]+]]
; CHECK: %metering.profile.hit = icmp eq ptr %metering.profile.last_function, getelementptr inbounds ([3 x { ptr, i64, ptr, ptr }], ptr @metering.profile.functions, i64 0, i64 1), !dbg [[FIRST_LINE]]
; CHECK: call ptr @__metering_profile_enter(ptr %metering.profile.caller, ptr getelementptr inbounds ([3 x { ptr, i64, ptr, ptr }], ptr @metering.profile.functions, i64 0, i64 1)), !dbg [[FIRST_LINE]]
; CHECK: entry:
; CHECK: getelementptr inbounds i64, ptr %metering.profile.counts, i64 0, !dbg [[FIRST_LINE]]
; CHECK: store i64 1, ptr %a, align 8, !dbg [[FIRST_LINE]]
; CHECK: side:
; CHECK-NEXT: getelementptr inbounds i64, ptr %metering.profile.counts, i64 1
; CHECK: join:
; CHECK: getelementptr inbounds i64, ptr %metering.profile.counts, i64 2
; CHECK-NOT: ptr %metering.profile.counts,
; CHECK: store ptr %metering.profile.caller, ptr %metering.profile.slot
; CHECK-NEXT: ret void
; A landing pad makes the function's context current again (the frames the
; exception left did not hand theirs back); a resume hands the caller's back.
; CHECK-LABEL: define void @catches(
; CHECK: landingpad
; CHECK-NEXT: cleanup
; CHECK-NEXT: getelementptr inbounds i64, ptr %metering.profile.counts, i64 1
; CHECK: store ptr %metering.profile.own, ptr %metering.profile.slot
; CHECK: store ptr %metering.profile.caller, ptr %metering.profile.slot
; CHECK-NEXT: resume
; The runtime's function cannot throw.
; CHECK: declare hidden ptr @__metering_profile_enter(ptr, ptr) [[NOUNWIND:#[0-9]+]]
; CHECK: attributes [[NOUNWIND]] = { nounwind }
; CHECK: [[UNLIKELY]] = !{!"branch_weights", i32 1, i32 {{[0-9]+}}}
; CHECK: [[LIKELY]] = !{!"branch_weights", i32 {{[0-9]+}}, i32 1}

; X86-LABEL: loop:
; X86: movq __metering_profile_current@GOTTPOFF(%rip), [[SLOT:%r[a-z0-9]+]]
; X86-NEXT: movq %fs:([[SLOT]]),
; X86-NOT: {{^[[:space:]]+lock[[:space:]]}}
; X86: incq
; X86-NOT: {{^[[:space:]]+lock[[:space:]]}}
; X86: .Lfunc_end1:
; AARCH64-LABEL: loop:
; AARCH64: :gottprel:__metering_profile_current
; AARCH64-NOT: {{ldadd|ldxr|stxr|ldaxr|stlxr}}
; AARCH64: .Lfunc_end1:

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

declare void @may_throw()
declare i32 @__gxx_personality_v0(...)

define void @catches() personality ptr @__gxx_personality_v0 {
entry:
  invoke void @may_throw() to label %done unwind label %pad
pad:
  %lp = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %lp
done:
  ret void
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
