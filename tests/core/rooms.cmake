# Holds the core's rooms to their order: a file of a room includes the
# headers of its own room and of the rooms before it, never of a room after
# it, so that the layers of the core can be read, tested and replaced from
# the bottom up. Public headers (<cardfile/X.h>) belong to the room whose
# include/ holds them; headers of the frame are below every room.
# Run as: cmake -DSOURCE_DIR=... -P rooms.cmake
set(rooms format stamp descriptors handles write classes read repair)

set(owner_names "")
foreach(room IN LISTS rooms)
  file(GLOB public RELATIVE ${SOURCE_DIR}/core/${room}/include/cardfile
       ${SOURCE_DIR}/core/${room}/include/cardfile/*.h)
  foreach(header IN LISTS public)
    set(owner_${header} ${room})
  endforeach()
endforeach()

set(wrong "")
set(rank 0)
foreach(room IN LISTS rooms)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/core/${room}/*.h ${SOURCE_DIR}/core/${room}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      set(target "")
      if(line MATCHES "^#include \"core/([a-z]+)/")
        set(target ${CMAKE_MATCH_1})
      elseif(line MATCHES "^#include \"cardfile/([A-Za-z0-9_]+\\.h)\"")
        set(target "${owner_${CMAKE_MATCH_1}}")
      elseif(line MATCHES "^#include \"core/")
        set(target "?")
      endif()
      if(target STREQUAL "")
        continue()
      endif()
      list(FIND rooms "${target}" target_rank)
      if(target_rank EQUAL -1 OR target_rank GREATER rank)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        string(APPEND wrong "  ${shown} (${room}): ${line} (${target})\n")
      endif()
    endforeach()
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

if(wrong)
  message(FATAL_ERROR "includes that run back up between the core's rooms "
                      "(${rooms}):\n${wrong}")
endif()
