; Every form of heap request the accounting knows. Counted ones move the
; counters right before the call; those without a size are warned about,
; once per callee, and left alone. The C++ and C functions are recognised by
; name and prototype even where the optimiser may not treat them as builtins.
; RUN: opt -load-pass-plugin=%metering_pass -passes=metering -S %s 2>&1 | FileCheck %s

; CHECK: warning: {{.*}}heap request '_ZdlPv' has no size and is not counted
; CHECK: warning: {{.*}}heap request '_ZdaPv' has no size and is not counted
; CHECK: warning: {{.*}}heap request '_ZdlPvSt11align_val_t' has no size and is not counted
; CHECK: warning: {{.*}}heap request '_ZdaPvSt11align_val_t' has no size and is not counted
; CHECK: warning: {{.*}}heap request '_ZdlPvRKSt9nothrow_t' has no size and is not counted
; CHECK: warning: {{.*}}heap request '_ZdaPvRKSt9nothrow_t' has no size and is not counted
; CHECK: warning: {{.*}}heap request '_ZdlPvSt11align_val_tRKSt9nothrow_t' has no size and is not counted
; CHECK: warning: {{.*}}heap request '_ZdaPvSt11align_val_tRKSt9nothrow_t' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'malloc' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'calloc' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'realloc' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'free' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'aligned_alloc' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'posix_memalign' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'memalign' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'valloc' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'pvalloc' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'reallocarray' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'strdup' has no size and is not counted
; CHECK: warning: {{.*}}heap request 'strndup' has no size and is not counted
; CHECK-NOT: warning:

@_ZSt7nothrow = external global i8
declare ptr @_Znwm(i64)
declare ptr @_Znam(i64)
declare ptr @_ZnwmSt11align_val_t(i64, i64)
declare ptr @_ZnamSt11align_val_t(i64, i64)
declare ptr @_ZnwmRKSt9nothrow_t(i64, ptr)
declare ptr @_ZnamRKSt9nothrow_t(i64, ptr)
declare ptr @_ZnwmSt11align_val_tRKSt9nothrow_t(i64, i64, ptr)
declare ptr @_ZnamSt11align_val_tRKSt9nothrow_t(i64, i64, ptr)
declare void @_ZdlPvm(ptr, i64)
declare void @_ZdaPvm(ptr, i64)
declare void @_ZdlPvmSt11align_val_t(ptr, i64, i64)
declare void @_ZdaPvmSt11align_val_t(ptr, i64, i64)
declare void @_ZdlPv(ptr)
declare void @_ZdaPv(ptr)
declare void @_ZdlPvSt11align_val_t(ptr, i64)
declare void @_ZdaPvSt11align_val_t(ptr, i64)
declare void @_ZdlPvRKSt9nothrow_t(ptr, ptr)
declare void @_ZdaPvRKSt9nothrow_t(ptr, ptr)
declare void @_ZdlPvSt11align_val_tRKSt9nothrow_t(ptr, i64, ptr)
declare void @_ZdaPvSt11align_val_tRKSt9nothrow_t(ptr, i64, ptr)
declare ptr @malloc(i64)
declare ptr @calloc(i64, i64)
declare ptr @realloc(ptr, i64)
declare void @free(ptr)
declare ptr @aligned_alloc(i64, i64)
declare i32 @posix_memalign(ptr, i64, i64)
declare ptr @memalign(i64, i64)
declare ptr @valloc(i64)
declare ptr @pvalloc(i64)
declare ptr @reallocarray(ptr, i64, i64)
declare ptr @strdup(ptr)
declare ptr @strndup(ptr, i64)

; operator new and new[]: plain, aligned, nothrow, aligned nothrow.
; CHECK-LABEL: define void @allocations(
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_Znwm(i64 %n
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_Znam(i64 %n
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_ZnwmSt11align_val_t(i64 %n, i64 64
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_ZnamSt11align_val_t(i64 %n, i64 64
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_ZnwmRKSt9nothrow_t(i64 %n, ptr @_ZSt7nothrow
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_ZnamRKSt9nothrow_t(i64 %n, ptr @_ZSt7nothrow
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_ZnwmSt11align_val_tRKSt9nothrow_t(i64 %n, i64 64, ptr @_ZSt7nothrow
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call ptr @_ZnamSt11align_val_tRKSt9nothrow_t(i64 %n, i64 64, ptr @_ZSt7nothrow
define void @allocations(i64 %n) "no-builtins" {
  call ptr @_Znwm(i64 %n)
  call ptr @_Znam(i64 %n)
  call ptr @_ZnwmSt11align_val_t(i64 %n, i64 64)
  call ptr @_ZnamSt11align_val_t(i64 %n, i64 64)
  call ptr @_ZnwmRKSt9nothrow_t(i64 %n, ptr @_ZSt7nothrow)
  call ptr @_ZnamRKSt9nothrow_t(i64 %n, ptr @_ZSt7nothrow)
  call ptr @_ZnwmSt11align_val_tRKSt9nothrow_t(i64 %n, i64 64, ptr @_ZSt7nothrow)
  call ptr @_ZnamSt11align_val_tRKSt9nothrow_t(i64 %n, i64 64, ptr @_ZSt7nothrow)
  ret void
}

; sized operator delete and delete[]: plain and aligned.
; CHECK-LABEL: define void @sized_releases(
; CHECK: atomicrmw sub ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call void @_ZdlPvm(ptr %p, i64 %n)
; CHECK: atomicrmw sub ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call void @_ZdaPvm(ptr %p, i64 %n)
; CHECK: atomicrmw sub ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call void @_ZdlPvmSt11align_val_t(ptr %p, i64 %n, i64 64)
; CHECK: atomicrmw sub ptr @__curr_memory_usage, i64 %n monotonic
; CHECK: call void @_ZdaPvmSt11align_val_t(ptr %p, i64 %n, i64 64)
define void @sized_releases(ptr %p, i64 %n) "no-builtins" {
  call void @_ZdlPvm(ptr %p, i64 %n)
  call void @_ZdaPvm(ptr %p, i64 %n)
  call void @_ZdlPvmSt11align_val_t(ptr %p, i64 %n, i64 64)
  call void @_ZdaPvmSt11align_val_t(ptr %p, i64 %n, i64 64)
  ret void
}

; CHECK-LABEL: define void @uncounted(
; CHECK-NOT: atomicrmw
; CHECK: ret void
define void @uncounted(ptr %p, i64 %n) {
  call void @_ZdlPv(ptr %p)
  call void @_ZdaPv(ptr %p)
  call void @_ZdlPvSt11align_val_t(ptr %p, i64 64)
  call void @_ZdaPvSt11align_val_t(ptr %p, i64 64)
  call void @_ZdlPvRKSt9nothrow_t(ptr %p, ptr @_ZSt7nothrow)
  call void @_ZdaPvRKSt9nothrow_t(ptr %p, ptr @_ZSt7nothrow)
  call void @_ZdlPvSt11align_val_tRKSt9nothrow_t(ptr %p, i64 64, ptr @_ZSt7nothrow)
  call void @_ZdaPvSt11align_val_tRKSt9nothrow_t(ptr %p, i64 64, ptr @_ZSt7nothrow)
  %r.malloc = call ptr @malloc(i64 %n)
  %r.calloc = call ptr @calloc(i64 %n, i64 1)
  %r.realloc = call ptr @realloc(ptr %p, i64 %n)
  call void @free(ptr %p)
  %r.aligned_alloc = call ptr @aligned_alloc(i64 64, i64 %n)
  %r.posix_memalign = call i32 @posix_memalign(ptr %p, i64 64, i64 %n)
  %r.memalign = call ptr @memalign(i64 64, i64 %n)
  %r.valloc = call ptr @valloc(i64 %n)
  %r.pvalloc = call ptr @pvalloc(i64 %n)
  %r.reallocarray = call ptr @reallocarray(ptr %p, i64 %n, i64 1)
  %r.strdup = call ptr @strdup(ptr %p)
  %r.strndup = call ptr @strndup(ptr %p, i64 %n)
  call void @free(ptr %p)
  ret void
}

; The updates are the pass's: marked for the sanitizers to leave alone, and
; at the request's source location.
; CHECK-LABEL: define void @marked(
; CHECK: atomicrmw add ptr @__curr_memory_usage, i64 %n monotonic, align 8, !dbg [[NEW:![0-9]+]], !nosanitize [[MARK:![0-9]+]]
; CHECK-NEXT: atomicrmw add ptr @__total_memory_usage, i64 %n monotonic, align 8, !dbg [[NEW]], !nosanitize [[MARK]]
; CHECK-NEXT: load atomic i64, ptr @__max_memory_usage monotonic, align 8, !dbg [[NEW]], !nosanitize [[MARK]]
; CHECK: cmpxchg ptr @__max_memory_usage, {{.*}} monotonic monotonic, align 8, !dbg [[NEW]], !nosanitize [[MARK]]
; CHECK: call ptr @_Znwm(i64 %n), !dbg [[NEW]]
; CHECK: atomicrmw sub ptr @__curr_memory_usage, i64 %n monotonic, align 8, !dbg [[DELETE:![0-9]+]], !nosanitize [[MARK]]
; CHECK-NEXT: call void @_ZdlPvm(ptr %q, i64 %n), !dbg [[DELETE]]
; CHECK: [[MARK]] = !{}
define void @marked(i64 %n) !dbg !4 {
  %q = call ptr @_Znwm(i64 %n), !dbg !6
  call void @_ZdlPvm(ptr %q, i64 %n), !dbg !7
  ret void, !dbg !7
}

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!2}
!0 = distinct !DICompileUnit(language: DW_LANG_C_plus_plus_14, file: !1, emissionKind: LineTablesOnly)
!1 = !DIFile(filename: "marked.cpp", directory: ".")
!2 = !{i32 2, !"Debug Info Version", i32 3}
!3 = !DISubroutineType(types: !{})
!4 = distinct !DISubprogram(name: "marked", scope: !1, file: !1, line: 1, type: !3, unit: !0, spFlags: DISPFlagDefinition)
!6 = !DILocation(line: 2, scope: !4)
!7 = !DILocation(line: 3, scope: !4)
