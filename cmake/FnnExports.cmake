# The export list of the shared library has one source of truth, api/exports.txt
# (one name a line). On ELF platforms it becomes a linker version script; on Windows
# a module-definition (.def) file.
function(fnn_apply_export_list target list_file)
  file(STRINGS ${list_file} names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  if(WIN32)
    set(def "LIBRARY fnn\nEXPORTS\n")
    foreach(n IN LISTS names)
      string(APPEND def "    ${n}\n")
    endforeach()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fnn.def "${def}")
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fnn.def)
    # fnn.dll (not libfnn.dll), linked so that it needs no run-time DLL of the
    # compiler: it imports only KERNEL32.dll and the C run time.
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    if(MINGW)
      target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
    endif()
  else()
    set(script "{\n  global:\n")
    foreach(n IN LISTS names)
      string(APPEND script "    ${n};\n")
    endforeach()
    string(APPEND script "  local:\n    *;\n};\n")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fnn.map "${script}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_BINARY_DIR}/fnn.map")
    # A sanitized shared object leaves the sanitizer run time to the executable.
    if(NOT FNN_SANITIZE AND NOT FNN_TSAN)
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/fnn.map)
  endif()
endfunction()
