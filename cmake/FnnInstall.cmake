include(CMakePackageConfigHelpers)

install(TARGETS fnn fnn_core EXPORT fnnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/fnn DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT fnnTargets NAMESPACE fnn:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fnn)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/fnnTargets.cmake\")\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fnn)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/fnnConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fnnConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/fnnConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/fnn)

# The prefix is found from where the file lies, so an installed tree can move.
file(RELATIVE_PATH FNN_PC_UP "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" FNN_PC_UP "${FNN_PC_UP}")
set(FNN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(FNN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fnn.pc
"prefix=\${pcfiledir}/${FNN_PC_UP}
libdir=${FNN_PC_LIBDIR}
includedir=${FNN_PC_INCLUDEDIR}

Name: fnn
Description: ${PROJECT_DESCRIPTION}
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -lfnn
Cflags: -I\${includedir}
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fnn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
