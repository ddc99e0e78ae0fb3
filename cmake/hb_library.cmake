# hb_add_library(name OBJECTS objects... MAP map INCLUDE include_dir
#                [EXT ext_dir])
#
# One library of the system, compiled once into the OBJECT libraries
# `objects` and linked in two forms:
#   name         the shared library: exports exactly the functions the version
#                script `map` lists, versioned from project(VERSION) with the
#                major version as its SONAME; installed, and what the tests of
#                the exports read;
#   name-static  the archive that the CGI programs link, so that a request
#                loads no library of ours and resolves no symbol at start-up.
# Both offer `include_dir`, the folder that holds the public header and
# nothing else, to whoever links them.  `ext_dir` holds the header of the
# functions the front end needs beyond the exports: only the archive offers
# it, since the shared library does not export them.
function(hb_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAP;INCLUDE;EXT" "OBJECTS")
  if(NOT arg_OBJECTS OR NOT arg_MAP OR NOT arg_INCLUDE OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hb_add_library(${name}): OBJECTS, MAP and INCLUDE are required")
  endif()

  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE ${arg_OBJECTS})
  target_include_directories(${name} PUBLIC ${arg_INCLUDE})
  # Hidden visibility keeps our own functions private; the version script
  # also keeps out template instantiations the standard headers mark as
  # default.
  target_link_options(${name} PRIVATE -Wl,--version-script=${arg_MAP})
  if(NOT HB_SANITIZE AND NOT HB_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${arg_MAP})

  add_library(${name}-static STATIC)
  target_link_libraries(${name}-static PRIVATE ${arg_OBJECTS})
  target_include_directories(${name}-static PUBLIC ${arg_INCLUDE} ${arg_EXT})
  set_target_properties(${name}-static PROPERTIES OUTPUT_NAME ${name})
endfunction()
