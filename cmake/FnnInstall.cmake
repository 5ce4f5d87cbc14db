# Install rules: the shared library (fnn::fnn), the static library with the C++
# interface (fnn::core), the public headers, the Fortran module and its library
# (fnn::fortran, when a Fortran compiler was found), the fnn tool, a CMake package
# with a version file and the pkg-config modules fnn and fnn-core.
include(CMakePackageConfigHelpers)

set(fnn_install_targets fnn fnn_core)
if(TARGET fnn_fortran)
  list(APPEND fnn_install_targets fnn_fortran)
endif()
set(fnn_built_files "")
foreach(target IN LISTS fnn_install_targets)
  string(APPEND fnn_built_files " \"$<TARGET_FILE:${target}>\"")
endforeach()
if(TARGET fnn_cli)
  string(APPEND fnn_built_files " \"$<TARGET_FILE:fnn_cli>\"")
endif()
get_property(fnn_fortran_module_file GLOBAL PROPERTY FNN_FORTRAN_MODULE_FILE)
if(TARGET fnn_fortran)
  string(APPEND fnn_built_files " \"${fnn_fortran_module_file}\"")
endif()

# First of all: a tree in which not everything that is installed has been built
# (say, only the tool was) gets one message that says what to do, not the
# complaint about the first missing file.
install(CODE "
  foreach(file IN ITEMS${fnn_built_files})
    if(NOT EXISTS \"\${file}\")
      message(FATAL_ERROR \"fnn: \${file} has not been built. Build everything first: \"
                          \"cmake --build ${CMAKE_BINARY_DIR}\")
    endif()
  endforeach()")

install(TARGETS ${fnn_install_targets} EXPORT fnnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/fnn DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fnn)

# The module's source always; its .mod file (specific to the compiler and the
# compiler version that wrote it) when it was built.
set(fnn_fortran_dir ${CMAKE_INSTALL_INCLUDEDIR}/fnn/fortran)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/fortran/fnn.f90 DESTINATION ${fnn_fortran_dir})
if(TARGET fnn_fortran)
  install(FILES ${fnn_fortran_module_file} DESTINATION ${fnn_fortran_dir})
endif()

if(TARGET fnn_cli)
  install(TARGETS fnn_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT fnnTargets NAMESPACE fnn:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fnn)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/fnnTargets.cmake\")\ncheck_required_components(fnn)\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fnn)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/fnnConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/fnnConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fnn)

# pkg-config. The prefix is found from where the file lies, so an installed tree
# can move.
file(RELATIVE_PATH fnn_pc_up "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" fnn_pc_up "${fnn_pc_up}")
set(fnn_pc_head "prefix=\${pcfiledir}/${fnn_pc_up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
")
# fnn: the C interface, the shared library with the eight entry points.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fnn.pc "${fnn_pc_head}
Name: fnn
Description: ${PROJECT_DESCRIPTION} (C interface, shared library)
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -lfnn
Cflags: -I\${includedir}
")
# fnn-core: the C++ interface, a static library; it needs the C math library and
# is linked by a C++ compiler driver (which adds the C++ run time).
set(fnn_core_private_libs "")
if(UNIX)
  set(fnn_core_private_libs "-lm")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fnn-core.pc "${fnn_pc_head}
Name: fnn-core
Description: ${PROJECT_DESCRIPTION} (C++ interface, static library; C++17 or later)
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -lfnn_core
Libs.private: ${fnn_core_private_libs}
Cflags: -I\${includedir}
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fnn.pc ${CMAKE_CURRENT_BINARY_DIR}/fnn-core.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
