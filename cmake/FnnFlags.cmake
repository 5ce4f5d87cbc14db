# Flags of this project's own targets. Nothing here is set globally: a project that
# adds fnn with add_subdirectory keeps its own flags.
add_library(fnn_build_flags INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Bit-exact arithmetic: no fused multiply-add, no fast-math, every sum in the
  # order the code writes it.
  # -Wshadow and -Wconversion keep the code as clean as it is: no name hides
  # another and no implicit conversion loses a value. -Wsign-conversion is not on:
  # the index arithmetic mixes int counts and size_t offsets on purpose (clang
  # counts it under -Wconversion, hence the explicit -Wno-sign-conversion).
  # The warning flags are the C and C++ compilers' own (gfortran, which builds the
  # Fortran host, warns that -Wshadow is not for Fortran); the arithmetic flags go
  # to every language.
  set(fnn_warnings -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  if(FNN_WERROR)
    list(APPEND fnn_warnings -Werror)
  endif()
  target_compile_options(fnn_build_flags INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${fnn_warnings}>"
    -ffp-contract=off -fno-fast-math)
  if(FNN_SANITIZE)
    target_compile_options(fnn_build_flags INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(fnn_build_flags INTERFACE -fsanitize=address,undefined)
  endif()
  if(FNN_TSAN)
    target_compile_options(fnn_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(fnn_build_flags INTERFACE -fsanitize=thread)
  endif()
endif()
if(MSVC)
  # /fp:precise keeps every sum in the written order and (since Visual Studio 2022)
  # forms no contractions.
  target_compile_options(fnn_build_flags INTERFACE /W4 /fp:precise $<$<BOOL:${FNN_WERROR}>:/WX>)
endif()

# fnn_avx2_source(<file>...): sources of the current folder that hold an AVX2 path.
# They are compiled for AVX2 but never with fused multiply-add (no -mfma, and the
# project's -ffp-contract=off), so that every lane gives the plain path's bits; the
# code in them runs only after the run-time check (util/simd.hpp), so the library
# still runs on any x86-64.
function(fnn_avx2_source)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties(${ARGN} TARGET_DIRECTORY fnn_objects PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma")
  elseif(MSVC)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY fnn_objects PROPERTIES COMPILE_OPTIONS "/arch:AVX2")
  endif()
endfunction()

# fnn_avx512_source(<file>...): sources of the current folder that hold an AVX-512
# path (F, DQ, BW and VL), compiled as fnn_avx2_source compiles its files: never
# with fused multiply-add (the project's -ffp-contract=off forbids it; g++ also
# gets -mno-fma, which clang would take to turn AVX-512 off again), and run only
# after the run-time check.
function(fnn_avx512_source)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU")
    set_source_files_properties(${ARGN} TARGET_DIRECTORY fnn_objects PROPERTIES COMPILE_OPTIONS
      "-mavx2;-mavx512f;-mavx512dq;-mavx512bw;-mavx512vl;-mno-fma")
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_source_files_properties(${ARGN} TARGET_DIRECTORY fnn_objects PROPERTIES COMPILE_OPTIONS
      "-mavx2;-mavx512f;-mavx512dq;-mavx512bw;-mavx512vl")
  elseif(MSVC)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY fnn_objects PROPERTIES COMPILE_OPTIONS "/arch:AVX512")
  endif()
endfunction()
