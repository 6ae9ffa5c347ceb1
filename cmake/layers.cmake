# The codec's folders as layers, each a library of its own that sees only
# the folders below it. A layer's sources are compiled against a view of
# the tree (build/layers/<layer>/) that holds links to its own folder and
# to the folders it may include, and nothing else, so an include that runs
# up or sideways does not build:
#
#   driver -> pipeline, ui -> format -> coding, pixel, config -> platform
#
# ui/ sees config/ and platform/ only; coding/, pixel/ and config/ see
# platform/ only. Each layer links exactly the layers it sees.
set(ORVX_LAYERS platform config coding pixel format pipeline ui driver)
set(ORVX_LAYER_SEES_platform "")
set(ORVX_LAYER_SEES_config platform)
set(ORVX_LAYER_SEES_coding platform)
set(ORVX_LAYER_SEES_pixel platform)
set(ORVX_LAYER_SEES_format coding pixel config platform)
set(ORVX_LAYER_SEES_pipeline format coding pixel config platform)
set(ORVX_LAYER_SEES_ui config platform)
set(ORVX_LAYER_SEES_driver pipeline ui format coding pixel config platform)

# The include view of `layer`; the generated version header is part of
# every view.
function(orvx_layer_view layer out)
  set(view ${PROJECT_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${view})
  foreach(dir ${layer} ${ORVX_LAYER_SEES_${layer}})
    if(NOT EXISTS ${view}/${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${view}/${dir} SYMBOLIC)
    endif()
  endforeach()
  if(NOT EXISTS ${view}/orvalix_version.h)
    file(CREATE_LINK ${PROJECT_BINARY_DIR}/orvalix_version.h ${view}/orvalix_version.h SYMBOLIC)
  endif()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# Gives the library of `layer` its view and links the layers it sees.
function(orvx_layer layer)
  set(target orvx_${layer})
  orvx_layer_view(${layer} view)
  target_include_directories(${target} PRIVATE ${view})
  foreach(dir ${ORVX_LAYER_SEES_${layer}})
    target_link_libraries(${target} PUBLIC orvx_${dir})
  endforeach()
endfunction()
