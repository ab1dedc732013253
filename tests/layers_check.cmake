# The sources' folders are floors: a file includes from its own floor or
# from those below it, never from one above, so that each floor can be read,
# built and tested without the ones on top of it. A folder missing from the
# list, or a file at the top of src/ other than the program's own, fails the
# check too: a new floor is placed on purpose.
#
# cmake -DSRC=<the src folder> -P layers_check.cmake

cmake_minimum_required(VERSION 3.25)

set(floors simd text io codes page run cli site)
set(top korvane.cpp)

file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.inc)
set(faults "")
foreach(source IN LISTS sources)
  if(source MATCHES "^([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
    list(FIND floors ${folder} rank)
    if(rank EQUAL -1)
      string(APPEND faults "${source}: its folder is on no floor\n")
      continue()
    endif()
  elseif(source IN_LIST top)
    list(LENGTH floors rank)
  else()
    string(APPEND faults "${source}: a file at the top of src/\n")
    continue()
  endif()
  file(STRINGS ${SRC}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT included MATCHES "/")
      # One of its own folder's, as site/ names them.
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" theirs "${included}")
    list(FIND floors ${theirs} their_rank)
    if(their_rank GREATER rank)
      string(APPEND faults "${source} includes ${included}, from a floor above it\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "${faults}")
endif()
