# Runs the table program and compares its output with the header in the tree.
execute_process(COMMAND ${TOOL} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fnn_ziggurat_tables failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${HEADER} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "random/ziggurat_tables.hpp is not the output of fnn_ziggurat_tables; regenerate it")
endif()
