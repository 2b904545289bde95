# cmake -DSOURCE_DIR=<top> [-DWIDGETS_HEADERS=<QtWidgets include folder>] -P CheckLayers.cmake
#
# The folders are layers (docs/architecture.md). A source may include from
# its own folder and from the layers below its own, never from one above or
# beside it; only widgets/ (and shell/, the program that starts the
# window's application) includes Qt Widgets. Fails naming every include that
# breaks a rule. Tests, benchmarks and fuzz targets stand outside the layers
# and may use any of them.

cmake_minimum_required(VERSION 3.25)

# Each layer with its rank: a layer includes only from lower ranks. Layers
# of one rank do not know each other.
set(layer_ranks
  base=0
  platform=1
  config=2
  sim=2             # the simulated board: nothing of the tool but the port directory
  updater=3         # the updater program and the tool's hand-off to it
  engine/protocol=3
  engine/images=4
  engine=5
  options=6
  image=7
  job=8
  station=9
  records=10
  widgets=11
  cli=11
  shell=12)

set(layers "")
foreach(entry ${layer_ranks})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 rank)
  set(rank_${name} ${rank})
  list(APPEND layers ${name})
endforeach()
# Deeper folders first, so that engine/protocol/x.h is engine/protocol's.
list(SORT layers ORDER DESCENDING)

# The layer of a path relative to the top, or "" when it is in none.
function(layer_of path out)
  foreach(layer ${layers})
    if(path MATCHES "^${layer}/[^/]+$")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(widget_layers widgets shell)
set(faults "")
set(sources "")
foreach(layer ${layers})
  file(GLOB found RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h.in)
  list(APPEND sources ${found})
endforeach()
foreach(source ${sources})
  layer_of(${source} layer)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${includes})
    if(line MATCHES "\"([^\"]+)\"")
      set(included ${CMAKE_MATCH_1})
      # Generated headers beside the sources (ui_*.h of the templates).
      if(NOT included MATCHES "/")
        continue()
      endif()
      layer_of(${included} target)
      if(target STREQUAL layer)
        continue()
      endif()
      if(target STREQUAL "")
        list(APPEND faults "${source} includes ${included}, which is in no layer")
      elseif(NOT rank_${target} LESS rank_${layer})
        list(APPEND faults "${source} (layer ${layer}) includes ${included} from ${target}, which is not below it")
      endif()
    elseif(NOT layer IN_LIST widget_layers)
      if(line MATCHES "<QtWidgets")
        list(APPEND faults "${source} (layer ${layer}) includes Qt Widgets")
      elseif(line MATCHES "<(Q[A-Za-z]+)>" AND DEFINED WIDGETS_HEADERS)
        if(EXISTS ${WIDGETS_HEADERS}/${CMAKE_MATCH_1})
          list(APPEND faults "${source} (layer ${layer}) includes the Qt Widgets header <${CMAKE_MATCH_1}>")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the layers:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "The includes of ${count} sources keep to the layers.")
