# Runs the table program (through EMULATOR in a cross build) and compares its
# output with the header in the tree; line ends do not count, as the Windows
# program writes CR LF.
execute_process(COMMAND ${EMULATOR} ${TOOL} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fnn_ziggurat_tables failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol ${OUTPUT} ${HEADER} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "random/ziggurat_tables.hpp is not the output of fnn_ziggurat_tables; regenerate it")
endif()
