# Cross build for 64-bit Windows with the mingw-w64 tools:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# The -posix compiler variants are used (std::thread and std::mutex work with
# them); everything is linked statically against libgcc, libstdc++ and
# winpthreads, so a program or the DLL imports only KERNEL32.dll and the C run
# time. Programs run through wine when one is installed (tests, discovery).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FNN_MINGW_TRIPLE x86_64-w64-mingw32)

# Prefer the -posix thread model; fall back to the default variant.
foreach(lang_tool C:gcc CXX:g++ Fortran:gfortran)
  string(REPLACE ":" ";" pair ${lang_tool})
  list(GET pair 0 lang)
  list(GET pair 1 tool)
  find_program(FNN_MINGW_${lang} NAMES ${FNN_MINGW_TRIPLE}-${tool}-posix ${FNN_MINGW_TRIPLE}-${tool})
  if(FNN_MINGW_${lang})
    set(CMAKE_${lang}_COMPILER ${FNN_MINGW_${lang}})
  endif()
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${FNN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FNN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(FNN_WINE NAMES wine64 wine)
  if(FNN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FNN_WINE})
  endif()
endif()
