# Source folders are globbed so that adding a file needs no CMake edit.
# KORVANTA_SKIP_SOURCES (a regex) leaves matching files out of a local build
# while someone else's half-written module does not compile yet.
set(KORVANTA_SKIP_SOURCES "" CACHE STRING "regex of source paths left out of the build")
function(korvanta_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${dir}/*.cpp ${dir}/*.h)
  if(KORVANTA_SKIP_SOURCES)
    list(FILTER _srcs EXCLUDE REGEX "${KORVANTA_SKIP_SOURCES}")
  endif()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()
