# The NVRTC options the vector-search kernels are compiled with, at build
# time and by the tests that compile them at run time: compute_80 PTX that
# rounds like the host (no fused multiply-adds), with the C library headers
# of include/.
set(VECTOR_SEARCH_KERNEL_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../vector_search_kernels.cu)
set(VECTOR_SEARCH_KERNEL_NVRTC_OPTIONS
  --gpu-architecture=compute_80 -std=c++17 -fmad=false
  -I${CMAKE_CURRENT_LIST_DIR}/../include -I${CMAKE_CURRENT_LIST_DIR}/include)
