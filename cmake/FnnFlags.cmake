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
  target_compile_options(fnn_build_flags INTERFACE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -ffp-contract=off -fno-fast-math
    $<$<BOOL:${FNN_WERROR}>:-Werror>)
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
