# Compiles a file whose only line includes one header, against one layer's
# view of the tree, for a table of cases: an include down the layers builds,
# an include up or sideways fails because the header is not in the view.
# Run with -DCXX=<compiler> -DVIEWS=<build>/layers -DWORK=<scratch dir>.
set(cases
  "ui config/settings.h builds"
  "ui pipeline/codec_instance.h refused"
  "ui format/stream_format.h refused"
  "coding platform/cpu.h builds"
  "coding format/stream_format.h refused"
  "coding pixel/pixel_kernels.h refused"
  "config ui/dialogs.h refused"
  "format coding/code_tables.h builds"
  "format pipeline/frame_pipeline.h refused"
  "pipeline ui/config_settings.h refused"
  "driver pipeline/frame_pipeline.h builds")
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE " " ";" case "${case}")
  list(GET case 0 layer)
  list(GET case 1 header)
  list(GET case 2 expected)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(source ${WORK}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${VIEWS}/${layer} ${source}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(rc EQUAL 0)
    set(got builds)
  elseif(err MATCHES "${header}: No such file" OR err MATCHES "'${header}' file not found")
    set(got refused)
  else()
    set(got "fails for another reason: ${err}")
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${layer} including ${header}: expected ${expected}, ${got}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} layer cases wrong")
endif()
