# fnn_read_version(<header> <out-var>): the library's version, read from the
# FNN_VERSION_* macros of the public C header, so that the header, the CMake
# package, the shared library's file names and the pkg-config files cannot
# disagree. Fails when a macro is missing or FNN_VERSION_STRING does not spell
# the three numbers.
function(fnn_read_version header out_var)
  file(STRINGS ${header} lines REGEX "^#define FNN_VERSION_(MAJOR|MINOR|PATCH|STRING)[ \t]")
  set(numbers "")
  foreach(part MAJOR MINOR PATCH)
    if(NOT lines MATCHES "#define FNN_VERSION_${part}[ \t]+([0-9]+)")
      message(FATAL_ERROR "${header}: no numeric FNN_VERSION_${part}")
    endif()
    list(APPEND numbers ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN numbers "." version)
  if(NOT lines MATCHES "#define FNN_VERSION_STRING[ \t]+\"([^\"]*)\"")
    message(FATAL_ERROR "${header}: no FNN_VERSION_STRING")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR "${header}: FNN_VERSION_STRING \"${CMAKE_MATCH_1}\" is not the version ${version} "
                        "of FNN_VERSION_MAJOR, _MINOR and _PATCH")
  endif()
  set(${out_var} ${version} PARENT_SCOPE)
endfunction()
