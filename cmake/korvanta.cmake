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

# Precompiled headers: one per library target (platform and domain take the
# plain set, the screen layers the widget set). KORVANTA_PCH=OFF includes
# the same headers plainly.
option(KORVANTA_PCH "Use precompiled headers" ON)
function(korvanta_precompile target)
  set(_set core)
  if(ARGC GREATER 1)
    set(_set ${ARGV1})
  endif()
  set(_header ${PROJECT_SOURCE_DIR}/cmake/pch/${_set}.h)
  if(KORVANTA_PCH)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${_header}>")
  else()
    # The same headers come first, so a file compiles alike either way; the
    # compiler cache can share these objects between checkouts.
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${_header}>")
  endif()
endfunction()

# Shared libraries must name every library they use. Sanitizer builds turn it
# off: their runtime comes with the executable.
option(KORVANTA_NO_UNDEFINED "Link shared libraries with --no-undefined" ON)
function(korvanta_no_undefined target)
  if(KORVANTA_NO_UNDEFINED)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# A program none of whose sources declares a QObject needs no moc step (its
# scan and an empty compile per program add up over the tests and benches).
function(korvanta_automoc_if_needed target)
  foreach(_src ${ARGN})
    file(READ ${_src} _text)
    string(FIND "${_text}" "Q_OBJECT" _at)
    if(NOT _at EQUAL -1)
      return()
    endif()
    string(FIND "${_text}" "Q_GADGET" _at)
    if(NOT _at EQUAL -1)
      return()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
