# Writes the program's dynamic list: every symbol the network module names, defined or used, so
# that the program exports those of them it defines (the types and functions the two share, and one
# copy of each inline function's data) and nothing else. Run as
#   cmake -DNM=<nm> -DMODULE=<module> -DOUTPUT=<list> -P ExportList.cmake
execute_process(COMMAND ${NM} -D --format=just-symbols ${MODULE}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "@[^\n]*" "" symbols "${symbols}")
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";\n  " symbols "${symbols}")
set(text "{\n  ${symbols};\n};\n")
# Rewritten only when it changes, so that the program is linked again only then.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
