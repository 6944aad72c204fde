# The layers of the build: which library belongs to which layer, and a link
# check per layer library.
#
# cnr_layer(<target> <layer>) records the layer of a target's sources.
# ${CMAKE_BINARY_DIR}/layers.txt lists them (one line per target: layer,
# source folder, sources) once every target is complete, for
# scripts/check-layers.sh, which knows what each layer may include.
#
# cnr_link_check(<library> BELOW <libraries...> [ALLOW <symbols...>]) links
# the whole archive of a layer library into a shared object with
# --no-undefined against only the libraries below it, as part of the normal
# build: a call into a higher layer leaves its symbol undefined and fails the
# build. ALLOW names symbols of upward calls that still exist (each with a
# note saying who removes it); they are defined as 0 in the check object only.

define_property(GLOBAL PROPERTY CNR_LAYER_TARGETS
  BRIEF_DOCS "target=layer pairs for scripts/check-layers.sh" FULL_DOCS "see cmake/CinerraLayers.cmake")

function(cnr_layer target layer)
  set_property(GLOBAL APPEND PROPERTY CNR_LAYER_TARGETS "${target}=${layer}")
endfunction()

function(_cnr_write_layers)
  get_property(_pairs GLOBAL PROPERTY CNR_LAYER_TARGETS)
  set(_content "")
  foreach(_pair ${_pairs})
    string(REPLACE "=" ";" _pl "${_pair}")
    list(GET _pl 0 _target)
    list(GET _pl 1 _layer)
    string(APPEND _content
      "${_layer} $<TARGET_PROPERTY:${_target},SOURCE_DIR> $<TARGET_PROPERTY:${_target},SOURCES>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers.txt CONTENT "${_content}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _cnr_write_layers)

set(_cnr_link_check_source ${CMAKE_BINARY_DIR}/generated/cnr_link_check.cc)
file(WRITE ${_cnr_link_check_source} "// The objects of a layer check come from the layer's archive.\n")

option(CINERRA_LINK_CHECKS "Link each layer library alone to prove it calls nothing above it" ON)

function(cnr_link_check library)
  if(NOT CINERRA_LINK_CHECKS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "BELOW;ALLOW")
  set(_check ${library}_link_check)
  add_library(${_check} SHARED ${_cnr_link_check_source})
  target_link_libraries(${_check} PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:${library}> -Wl,--no-whole-archive ${_arg_BELOW})
  target_link_options(${_check} PRIVATE -Wl,--no-undefined)
  foreach(_sym ${_arg_ALLOW})
    target_link_options(${_check} PRIVATE -Wl,--defsym=${_sym}=0)
  endforeach()
  set_target_properties(${_check} PROPERTIES LINK_DEPENDS $<TARGET_FILE:${library}>
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link-checks)
  add_dependencies(${_check} ${library})
endfunction()
