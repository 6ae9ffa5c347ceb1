# Lays out the release package in STAGE/NAME and zips it into ZIP:
#   NAME/orvalix.inf, NAME/x86/orvalix.dll, NAME/x64/orvalix.dll,
#   NAME/README.txt, NAME/LICENSE.txt
# Text files get CR LF line ends, which every Windows editor shows as lines.
# cmake -DNAME= -DSTAGE= -DZIP= -DX86_DLL= -DX64_DLL= -DINF= -DREADME= -DLICENSE= -P make_package.cmake

foreach(var NAME STAGE ZIP X86_DLL X64_DLL INF README LICENSE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_package.cmake: ${var} is not set")
  endif()
endforeach()
foreach(dll X86_DLL X64_DLL)
  if(NOT EXISTS "${${dll}}")
    message(FATAL_ERROR "make_package.cmake: ${${dll}} does not exist (build the DLL first)")
  endif()
endforeach()

set(root "${STAGE}/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${root}/x86" "${root}/x64")
file(COPY_FILE "${X86_DLL}" "${root}/x86/orvalix.dll")
file(COPY_FILE "${X64_DLL}" "${root}/x64/orvalix.dll")

function(copy_text from to)
  file(READ "${from}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}" "${text}")
endfunction()
copy_text("${INF}" "${root}/orvalix.inf")
copy_text("${README}" "${root}/README.txt")
copy_text("${LICENSE}" "${root}/LICENSE.txt")

file(REMOVE "${ZIP}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip -- "${NAME}"
  WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_package.cmake: zipping ${root} failed")
endif()
