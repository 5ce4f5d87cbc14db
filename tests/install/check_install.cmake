# cmake -D... -P check_install.cmake: installs a built fnn tree into a fresh
# prefix and builds consumers against it, as a user of the installed package
# would: a C host (fnn::fnn) and a C++ trainer (fnn::core) through the CMake
# package; the same two through the pkg-config modules fnn and fnn-core; a
# Fortran host through the installed module file; then the installed tool.
#
#   BUILD_DIR, SOURCE_DIR, WORK_DIR   the built tree, the sources, a scratch folder
#   VERSION                           the version the build read from fnn.h
#   GENERATOR, C_COMPILER, CXX_COMPILER, Fortran_COMPILER (may be empty)
#   PKG_CONFIG (may be empty)         the pkg-config program
#   LIBDIR, BINDIR, INCLUDEDIR, DATADIR  the install folders below the prefix
#   TOOL                              ON when the fnn tool was built
#   MODEL, EXPECTED                   a model file and its expected-values file
#
# With MODE=subproject it instead configures and builds a parent project that
# adds the sources with add_subdirectory, and checks that its install holds
# nothing of fnn.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Two parallel jobs at most: the suite runs tests side by side.
set(jobs --parallel 2)
set(compilers -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(MODE STREQUAL "subproject")
  # With FNN_CCACHE_DIR in the environment (the full test run sets it) and ccache
  # at hand, the parent compiles through ccache with that cache, and sees the
  # sources through a link in its work folder and the compilers by their real
  # paths: every path a compile is given is then the same relative to the work
  # folder in every build tree, and the same build in another tree (the quick
  # start's) is taken from the cache. The work folder by its real path, as the
  # compiles see their folder: a build tree reached through a link (the quick
  # start's, in the full test run) would otherwise name the sources by another way.
  file(REAL_PATH ${WORK_DIR} WORK_DIR)
  set(source ${SOURCE_DIR})
  set(launcher "")
  find_program(fnn_ccache ccache)
  if(NOT "$ENV{FNN_CCACHE_DIR}" STREQUAL "" AND fnn_ccache)
    file(CREATE_LINK ${SOURCE_DIR} ${WORK_DIR}/src SYMBOLIC)
    set(source ${WORK_DIR}/src)
    set(ENV{CCACHE_DIR} "$ENV{FNN_CCACHE_DIR}")
    set(ENV{CCACHE_BASEDIR} ${WORK_DIR})
    file(REAL_PATH ${C_COMPILER} c_compiler)
    file(REAL_PATH ${CXX_COMPILER} cxx_compiler)
    set(compilers -DCMAKE_C_COMPILER=${c_compiler} -DCMAKE_CXX_COMPILER=${cxx_compiler})
    set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${fnn_ccache} -DCMAKE_CXX_COMPILER_LAUNCHER=${fnn_ccache})
  endif()
  run("configure the parent" ${CMAKE_COMMAND} -S ${source}/tests/install/parent -B ${WORK_DIR}/build
      -G ${GENERATOR} ${compilers} ${launcher} -DFNN_SOURCE_DIR=${source}
      -DFNN_CONSUMER_DIR=${source}/tests/install/consumer -DFNN_PARENT_BUILD_TYPE=)
  run("build the parent" ${CMAKE_COMMAND} --build ${WORK_DIR}/build ${jobs})
  file(MAKE_DIRECTORY ${WORK_DIR}/run)
  run("the parent's trainer" ${WORK_DIR}/build/trainer ${WORK_DIR}/run)
  run("install the parent" ${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix)
  file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
  if(NOT installed STREQUAL "bin/trainer")
    message(FATAL_ERROR "the parent's install holds more than its own program: ${installed}")
  endif()
  return()
endif()

set(prefix ${WORK_DIR}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(wanted
  ${INCLUDEDIR}/fnn/fnn.h ${INCLUDEDIR}/fnn/fnn.hpp ${INCLUDEDIR}/fnn/fortran/fnn.f90
  ${LIBDIR}/libfnn_core.a
  ${LIBDIR}/cmake/fnn/fnnConfig.cmake ${LIBDIR}/cmake/fnn/fnnConfigVersion.cmake
  ${LIBDIR}/cmake/fnn/fnnTargets.cmake
  ${LIBDIR}/pkgconfig/fnn.pc ${LIBDIR}/pkgconfig/fnn-core.pc ${DATADIR}/doc/fnn/LICENSE)
if(TOOL)
  list(APPEND wanted ${BINDIR}/fnn)
endif()
if(Fortran_COMPILER)
  list(APPEND wanted ${INCLUDEDIR}/fnn/fortran/fnn.mod ${LIBDIR}/libfnn_fortran.a)
endif()
foreach(file IN LISTS wanted)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB shared ${prefix}/${LIBDIR}/libfnn.so.*)
if(NOT shared)
  message(FATAL_ERROR "the shared library is not installed")
endif()

# The model and its expected outputs: "X1 X2 -- Y1 Y2".
file(STRINGS ${EXPECTED} expected_line LIMIT_COUNT 1)
separate_arguments(expected UNIX_COMMAND "${expected_line}")
list(FIND expected "--" split)
list(SUBLIST expected 0 ${split} inputs)
math(EXPR after "${split} + 1")
list(SUBLIST expected ${after} -1 outputs)
file(MAKE_DIRECTORY ${WORK_DIR}/run)

# 1. The CMake package, asked for the version this tree was built as.
run("configure the CMake consumers" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer
    -B ${WORK_DIR}/cmake-consumer -G ${GENERATOR} ${compilers} -DCMAKE_PREFIX_PATH=${prefix}
    -DFNN_WANTED_VERSION=${VERSION})
run("build the CMake consumers" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer ${jobs})
run("C host on fnn::fnn" ${WORK_DIR}/cmake-consumer/host ${MODEL} ${inputs} -- ${outputs})
run("C++ trainer on fnn::core" ${WORK_DIR}/cmake-consumer/trainer ${WORK_DIR}/run)

# 2. pkg-config, with nothing but the installed .pc files on its path.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  foreach(module fnn fnn-core)
    run("pkg-config --modversion ${module}" ${PKG_CONFIG} --modversion ${module})
    string(STRIP "${run_output}" module_version)
    if(NOT module_version STREQUAL VERSION)
      message(FATAL_ERROR "pkg-config reports ${module} ${module_version}, the build is ${VERSION}")
    endif()
  endforeach()
  run("pkg-config fnn" ${PKG_CONFIG} --cflags --libs fnn)
  separate_arguments(c_flags UNIX_COMMAND "${run_output}")
  set(host ${WORK_DIR}/run/host-pc)
  run("compile the C host with pkg-config fnn" ${C_COMPILER} -std=c99 ${SOURCE_DIR}/tests/install/consumer/host.c
      -DFNN_EXPECTED_VERSION="${module_version}" ${c_flags} -Wl,-rpath,${prefix}/${LIBDIR} -o ${host})
  run("C host through pkg-config" ${host} ${MODEL} ${inputs} -- ${outputs})

  run("pkg-config fnn-core" ${PKG_CONFIG} --cflags --libs --static fnn-core)
  separate_arguments(cxx_flags UNIX_COMMAND "${run_output}")
  set(trainer ${WORK_DIR}/run/trainer-pc)
  run("compile the C++ trainer with pkg-config fnn-core" ${CXX_COMPILER} -std=c++17
      ${SOURCE_DIR}/tests/install/consumer/trainer.cpp ${cxx_flags} -o ${trainer})
  run("C++ trainer through pkg-config" ${trainer} ${WORK_DIR}/run)

  # 3. Fortran: the installed module file and libfnn_fortran.a.
  if(Fortran_COMPILER)
    set(host_f ${WORK_DIR}/run/host-f)
    run("compile the Fortran host with the installed module" ${Fortran_COMPILER}
        -I${prefix}/${INCLUDEDIR}/fnn/fortran ${SOURCE_DIR}/tests/install/consumer/host.f90
        -L${prefix}/${LIBDIR} -lfnn_fortran ${c_flags} -Wl,-rpath,${prefix}/${LIBDIR} -o ${host_f})
    run("Fortran host" ${host_f} ${MODEL} ${inputs} ${outputs})
  endif()
else()
  message(STATUS "no pkg-config: the pkg-config consumers are left out")
endif()

# 4. The installed tool.
if(TOOL)
  run("fnn --version" ${prefix}/${BINDIR}/fnn --version)
  if(NOT run_output STREQUAL "fnn ${VERSION}\n")
    message(FATAL_ERROR "fnn --version printed '${run_output}', not 'fnn ${VERSION}'")
  endif()
  run("fnn predict" ${prefix}/${BINDIR}/fnn predict ${MODEL} ${inputs})
endif()
