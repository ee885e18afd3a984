// For NVRTC: the device math functions (sqrtf, ...) are declared by NVRTC
// itself, so the C library's math header has nothing to add.
#pragma once
