# hb_add_library(name objects map include_dir [extra_objects...])
#
# One library of the system, compiled once into the OBJECT library `objects`
# (plus any further OBJECT libraries given) and linked in two forms:
#   name         the shared library: exports exactly the functions the version
#                script `map` lists, versioned from project(VERSION) with the
#                major version as its SONAME; installed, and what the tests of
#                the exports read;
#   name-static  the archive that the CGI programs link, so that a request
#                loads no library of ours and resolves no symbol at start-up.
# Both offer `include_dir`, the folder that holds the public header and
# nothing else, to whoever links them.
function(hb_add_library name objects map include_dir)
  set(extra_objects ${ARGN})

  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE ${objects} ${extra_objects})
  target_include_directories(${name} PUBLIC ${include_dir})
  # Hidden visibility keeps our own functions private; the version script
  # also keeps out template instantiations the standard headers mark as
  # default.
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  if(NOT HB_SANITIZE AND NOT HB_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map})

  add_library(${name}-static STATIC)
  target_link_libraries(${name}-static PRIVATE ${objects} ${extra_objects})
  target_include_directories(${name}-static PUBLIC ${include_dir})
  set_target_properties(${name}-static PROPERTIES OUTPUT_NAME ${name})
endfunction()
