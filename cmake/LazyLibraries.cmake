# The libraries the viewer binds on first use (src/shell/LazyLibraries.h):
# libcrypto and the PDF engine's image and script libraries. Mapping and
# relocating them is a fifth of the dynamic loader's work at every start,
# and none of them is needed before the first window shows: a PDF needs
# them only for signatures, JPEG, JPEG 2000 and JBIG2 images, JavaScript
# and HTML; Unicode's tables (which bring a second C++ runtime) only books.
# They stay the system's shared objects, loaded by their sonames, so its
# security updates reach them as before, and they are bound as the
# dynamic loader binds a program's libraries: into the global scope, each
# function looked up in the default order with the version the program was
# built against, so that a preloaded library that wraps one of them is
# called first and finds the real one with dlsym(RTLD_NEXT).
#
# vpdf_lazy_libraries(TARGET [DRAWING]) links TARGET against generated stubs
# for every function of those libraries, so that --as-needed drops them from
# its load list. x86-64 only: elsewhere the target links them the usual way.
#
# DRAWING also binds on first use the libraries that draw and show: Xlib and
# the X extensions, cairo (which brings pixman and XCB), fontconfig (expat),
# FreeType and HarfBuzz (graphite, glib), libpng. The viewer needs them for
# its first window anyway; a command-line run that checks signatures or
# prints a document's facts never calls them, and they, with what they
# bring, were 22 of the 26 shared objects it mapped before its first line
# of work.
find_package(OpenSSL 3.0 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(vpdf_lazy_libraries target)
  cmake_parse_arguments(PARSE_ARGV 1 LAZY "DRAWING" "" "")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    return()
  endif()
  # Each library with the Debian package that brings it, which the message
  # names when the library does not load.
  set(libs ${OPENSSL_CRYPTO_LIBRARY}=libssl3)
  set(paths ${OPENSSL_CRYPTO_LIBRARY})
  set(entries mujs=libmujs2 gumbo=libgumbo1 openjp2=libopenjp2-7 jbig2dec=libjbig2dec0 jpeg=libjpeg62-turbo icuuc=libicu72)
  if(LAZY_DRAWING)
    # The X extensions the presenter takes from static archives
    # (cmake/UiLibraries.cmake) are bound here from their shared objects:
    # the stubs answer every call, so no archive member is linked in, and
    # with them go their references to Xlib's variables, which no stub can
    # stand for and which would put Xlib back on the load list.
    list(APPEND entries X11=libx11-6 Xext=libxext6 Xrender=libxrender1 Xcursor=libxcursor1 Xfixes=libxfixes3
      Xss=libxss1 Xi=libxi6 cairo=libcairo2 fontconfig=libfontconfig1 freetype=libfreetype6
      harfbuzz=libharfbuzz0b png16=libpng16-16)
  endif()
  foreach(entry ${entries})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 name)
    list(GET pair 1 package)
    string(MAKE_C_IDENTIFIER "VPDF_LAZY_${name}" var)
    find_library(${var} NAMES ${name} REQUIRED)
    list(APPEND libs ${${var}}=${package})
    list(APPEND paths ${${var}})
  endforeach()
  set(stubs ${CMAKE_CURRENT_BINARY_DIR}/${target}_lazy_stubs.S)
  set(list ${CMAKE_BINARY_DIR}/${target}_lazy_libraries.txt)
  add_custom_command(
    OUTPUT ${stubs} ${list}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/gen_lazy_stubs.py ${stubs} ${list} ${libs}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/gen_lazy_stubs.py ${paths}
    COMMENT "Generating the lazily bound functions of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${stubs})
endfunction()
