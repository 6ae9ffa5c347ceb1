# The release zip holds exactly the package's files, under one folder named
# after it, with the i686 DLL in x86/ and the x86-64 DLL in x64/.
# cmake -DZIP= -DNAME= -DOBJDUMP= -DWORK= -P check_package.cmake

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${ZIP}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read ${ZIP}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
set(files)
foreach(entry IN LISTS entries)
  if(entry AND NOT entry MATCHES "/$")
    list(APPEND files "${entry}")
  endif()
endforeach()
list(SORT files)
set(expected ${NAME}/LICENSE.txt ${NAME}/README.txt ${NAME}/orvalix.inf
    ${NAME}/x64/orvalix.dll ${NAME}/x86/orvalix.dll)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds\n  ${files}\nexpected\n  ${expected}")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${ZIP}" WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
foreach(pair "x86;pei-i386" "x64;pei-x86-64")
  list(GET pair 0 folder)
  list(GET pair 1 format)
  execute_process(COMMAND "${OBJDUMP}" -f "${WORK}/${NAME}/${folder}/orvalix.dll"
    OUTPUT_VARIABLE header RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT header MATCHES "file format ${format}\n")
    message(FATAL_ERROR "${folder}/orvalix.dll is not ${format}:\n${header}")
  endif()
endforeach()
message(STATUS "${ZIP}: ${files}")
