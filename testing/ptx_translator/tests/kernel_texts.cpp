#include "kernel_texts.hpp"

#include "instruction_cases.hpp"

namespace ptx_test {

const char* const memory_kernels = R"(.version 8.5
.target sm_80
.address_size 64

.const .align 4 .b8 table[16] = {0, 0, 128, 63, 0, 0, 32, 64, 0, 0, 64, 192, 194, 22, 1};
.global .align 8 .u64 numbers[3] = {1, 2, 3};
.global .align 8 .u64 second_number = generic(numbers)+8;
.global .align 4 .u32 counter;

// d = a * 2 + b, through the .param buffers of a call.
.func (.param .b32 result) twice_plus(.param .b32 a, .param .align 8 .b8 pair[8])
{
  .reg .b32 %r<4>;
  ld.param.b32 %r1, [a];
  ld.param.b32 %r2, [pair+4];
  shl.b32 %r3, %r1, 1;
  add.s32 %r3, %r3, %r2;
  st.param.b32 [result+0], %r3;
  ret;
}

// out[0..3] = in[0..3] as f32 through a .v4 load and .v2 stores; out[4]
// table[3] bits; out[5] *second_number; out[6] the call's result; out[7]
// a value round-tripped through .local memory, generically and not.
.visible .entry spaces(.param .u64 out, .param .u64 in)
{
  .local .align 16 .b8 __local_depot0[32];
  .reg .b64 %SP, %SPL;
  .reg .b32 %r<8>;
  .reg .f32 %f<5>;
  .reg .b64 %rd<8>;
  mov.u64 %SPL, __local_depot0;
  cvta.local.u64 %SP, %SPL;
  ld.param.u64 %rd1, [out];
  ld.param.u64 %rd2, [in];
  cvta.to.global.u64 %rd1, %rd1;
  cvta.to.global.u64 %rd2, %rd2;
  ld.global.v4.f32 {%f1, %f2, %f3, %f4}, [%rd2];
  st.global.v2.f32 [%rd1], {%f1, %f2};
  st.global.v2.f32 [%rd1+8], {%f3, %f4};
  mov.u64 %rd3, table;
  ld.const.u32 %r1, [%rd3+12];
  st.global.u32 [%rd1+16], %r1;
  ld.global.u64 %rd4, [second_number];
  ld.u64 %rd5, [%rd4];
  cvt.u32.u64 %r2, %rd5;
  st.global.u32 [%rd1+20], %r2;
  {
    .reg .b32 temp;
    .param .b32 param0;
    st.param.b32 [param0+0], 20;
    .param .align 8 .b8 param1[8];
    st.param.b32 [param1+0], 0;
    st.param.b32 [param1+4], 2;
    .param .b32 retval0;
    call.uni (retval0), twice_plus, (param0, param1);
    ld.param.b32 %r3, [retval0+0];
  }
  st.global.u32 [%rd1+24], %r3;
  add.u64 %rd6, %SP, 8;
  st.u32 [%rd6], 77;
  add.u64 %rd7, %SPL, 8;
  ld.local.u32 %r4, [%rd7];
  st.global.u32 [%rd1+28], %r4;
  ret;
}

// Each thread adds 1 to counter and its tid to out[0], keeps the maximum
// in out[1] and counts out[2] up modulo 5 with inc; thread 0 exchanges
// out[3] and compares-and-swaps out[4].
.visible .entry atomics(.param .u64 out)
{
  .reg .pred %p<2>;
  .reg .b32 %r<8>;
  .reg .b64 %rd<4>;
  ld.param.u64 %rd1, [out];
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %ctaid.x;
  mov.u32 %r3, %ntid.x;
  mad.lo.s32 %r4, %r2, %r3, %r1;
  atom.global.add.u32 %r5, [counter], 1;
  red.global.add.u32 [%rd1], %r4;
  atom.global.max.s32 %r5, [%rd1+4], %r4;
  atom.global.inc.u32 %r5, [%rd1+8], 4;
  setp.ne.s32 %p1, %r4, 0;
  @%p1 bra DONE;
  atom.global.exch.b32 %r6, [%rd1+12], 9;
  atom.global.cas.b32 %r7, [%rd1+16], %r6, 11;
  ld.global.u32 %r6, [counter];
DONE:
  ret;
}

// out[0] = the old value; global f32 atomic adds flush subnormals.
.visible .entry float_atomics(.param .u64 out, .param .u64 target)
{
  .reg .f32 %f<3>;
  .reg .b64 %rd<3>;
  ld.param.u64 %rd1, [out];
  ld.param.u64 %rd2, [target];
  mov.b32 %f1, 0x00000001;
  atom.global.add.f32 %f2, [%rd2], %f1;
  st.global.f32 [%rd1], %f2;
  ret;
}
)";

const char* const barrier_kernels = R"(.version 8.5
.target sm_80
.address_size 64

.extern .shared .align 4 .b8 dynamic_words[];

// out[global tid] = the linear tid of the next thread of the block, read
// from static shared memory after a barrier.
.visible .entry rotate(.param .u64 out)
{
  .shared .align 4 .b8 words[4096];
  .reg .b32 %r<16>;
  .reg .b64 %rd<4>;
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %tid.y;
  mov.u32 %r3, %tid.z;
  mov.u32 %r4, %ntid.x;
  mov.u32 %r5, %ntid.y;
  mov.u32 %r6, %ntid.z;
  mul.lo.s32 %r7, %r4, %r5;
  mad.lo.s32 %r8, %r3, %r7, 0;
  mad.lo.s32 %r8, %r2, %r4, %r8;
  add.s32 %r8, %r8, %r1;
  mul.lo.s32 %r9, %r7, %r6;
  mov.u32 %r10, words;
  shl.b32 %r11, %r8, 2;
  add.s32 %r12, %r10, %r11;
  st.shared.u32 [%r12], %r8;
  bar.sync 0;
  add.s32 %r13, %r8, 1;
  rem.u32 %r13, %r13, %r9;
  shl.b32 %r13, %r13, 2;
  add.s32 %r13, %r10, %r13;
  ld.shared.u32 %r14, [%r13];
  mov.u32 %r15, %ctaid.x;
  mad.lo.s32 %r15, %r15, %r9, %r8;
  ld.param.u64 %rd1, [out];
  mul.wide.u32 %rd2, %r15, 4;
  add.s64 %rd3, %rd1, %rd2;
  st.global.u32 [%rd3], %r14;
  ret;
}

// out[block] = the sum of the block's tids, by a tree in dynamic shared
// memory with a barrier at each step.
.visible .entry reduce(.param .u64 out)
{
  .reg .pred %p<3>;
  .reg .b32 %r<12>;
  .reg .b64 %rd<4>;
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %ntid.x;
  mov.u32 %r3, dynamic_words;
  shl.b32 %r4, %r1, 2;
  add.s32 %r5, %r3, %r4;
  st.shared.u32 [%r5], %r1;
  bar.sync 0;
  shr.u32 %r6, %r2, 1;
LOOP:
  setp.eq.s32 %p1, %r6, 0;
  @%p1 bra END;
  setp.ge.u32 %p2, %r1, %r6;
  @%p2 bra SKIP;
  shl.b32 %r7, %r6, 2;
  add.s32 %r8, %r5, %r7;
  ld.shared.u32 %r9, [%r8];
  ld.shared.u32 %r10, [%r5];
  add.s32 %r10, %r10, %r9;
  st.shared.u32 [%r5], %r10;
SKIP:
  bar.sync 0;
  shr.u32 %r6, %r6, 1;
  bra.uni LOOP;
END:
  setp.ne.s32 %p1, %r1, 0;
  @%p1 bra DONE;
  ld.shared.u32 %r11, [%r3];
  ld.param.u64 %rd1, [out];
  mov.u32 %r9, %ctaid.x;
  mul.wide.u32 %rd2, %r9, 4;
  add.s64 %rd3, %rd1, %rd2;
  st.global.u32 [%rd3], %r11;
DONE:
  ret;
}

// out[0] = how many threads have an odd tid (bar.red.popc), out[1] whether
// all tids are below 1000 (bar.red.and); odd threads exit before a second
// barrier, which the even ones then pass alone; out[2] counts them.
.visible .entry reductions(.param .u64 out)
{
  .reg .pred %p<4>;
  .reg .b32 %r<8>;
  .reg .b64 %rd<2>;
  ld.param.u64 %rd1, [out];
  mov.u32 %r1, %tid.x;
  and.b32 %r2, %r1, 1;
  setp.eq.s32 %p1, %r2, 1;
  bar.red.popc.u32 %r3, 0, %p1;
  setp.lt.u32 %p2, %r1, 1000;
  bar.red.and.pred %p3, 1, %p2;
  selp.u32 %r4, 1, 0, %p3;
  setp.ne.s32 %p2, %r1, 0;
  @%p2 bra SKIP;
  st.global.u32 [%rd1], %r3;
  st.global.u32 [%rd1+4], %r4;
SKIP:
  @%p1 exit;
  barrier.sync 2;
  atom.global.add.u32 %r5, [%rd1+8], 1;
  ret;
}
)";

const char* const fault_kernels = R"(.version 8.5
.target sm_80
.address_size 64
.file 1 "faults.cu"

.visible .entry misaligned(.param .u64 p)
{
  .reg .b32 %r<2>;
  .reg .b64 %rd<3>;
  ld.param.u64 %rd1, [p];
  add.s64 %rd2, %rd1, 2;
  .loc 1 42 3
  ld.global.u32 %r1, [%rd2];
  st.global.u32 [%rd1], %r1;
  ret;
}

.visible .entry shared_out_of_range(.param .u32 offset)
{
  .shared .align 4 .b8 words[16];
  .reg .b32 %r<4>;
  ld.param.u32 %r1, [offset];
  mov.u32 %r2, words;
  add.s32 %r3, %r2, %r1;
  st.shared.u32 [%r3], 7;
  ret;
}

.visible .entry local_out_of_range(.param .u64 offset)
{
  .local .align 8 .b8 __local_depot2[16];
  .reg .b64 %rd<4>;
  .reg .b32 %r<2>;
  ld.param.u64 %rd1, [offset];
  mov.u64 %rd2, __local_depot2;
  add.s64 %rd3, %rd2, %rd1;
  ld.local.u32 %r1, [%rd3];
  st.local.u32 [%rd2], %r1;
  ret;
}

.visible .entry traps()
{
  trap;
  ret;
}

// Threads wait for 64 arrivals at barrier 1; a block of 32 never gives them.
.visible .entry deadlock()
{
  bar.sync 1, 64;
  ret;
}
)";

std::vector<std::pair<std::string, std::string>> valid_test_texts() {
  std::vector<std::pair<std::string, std::string>> texts{
      {"memory_kernels", memory_kernels}, {"barrier_kernels", barrier_kernels}, {"fault_kernels", fault_kernels}};
  for (const auto& row : instruction_cases()) texts.emplace_back(row.name, case_kernel(row));
  return texts;
}

}  // namespace ptx_test
