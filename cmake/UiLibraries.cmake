# The drawing and windowing libraries: cairo with pixman, fontconfig with
# expat, and Xlib with XCB and the X extensions the presenter uses.
#
# They are linked into the programs from their static archives. Loaded as
# shared objects they are fourteen more libraries for the dynamic loader to
# map, relocate and bind at every start, which cost the viewer about a tenth
# of its time to the first page. The libraries that decode what a document
# carries (FreeType, HarfBuzz, libpng, zlib, the MuPDF image codecs) and
# OpenSSL stay shared, so that the system's updates reach them.
#
# Provides the interface target vpdf_ui_libs: the headers of all of them, the
# archives (as one group, since they call each other in both directions) and
# the shared libraries the archives need.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VPDF_UI_PKGS REQUIRED cairo cairo-ft cairo-xlib fontconfig x11 xcursor xrender xext xfixes xscrnsaver xi)
pkg_check_modules(VPDF_UI_SHARED REQUIRED IMPORTED_TARGET freetype2 libpng zlib)

set(_vpdf_ui_archives)
foreach(name cairo pixman-1 fontconfig expat Xcursor Xfixes Xrender Xss Xi Xext X11 xcb-shm xcb-render xcb Xau Xdmcp)
    string(MAKE_C_IDENTIFIER "VPDF_ARCHIVE_${name}" var)
    find_library(${var} NAMES lib${name}.a HINTS ${VPDF_UI_PKGS_STATIC_LIBRARY_DIRS} REQUIRED)
    list(APPEND _vpdf_ui_archives ${${var}})
endforeach()
string(REPLACE ";" "," _vpdf_ui_group "${_vpdf_ui_archives}")

add_library(vpdf_ui_libs INTERFACE)
target_include_directories(vpdf_ui_libs SYSTEM INTERFACE ${VPDF_UI_PKGS_INCLUDE_DIRS})
target_compile_options(vpdf_ui_libs INTERFACE ${VPDF_UI_PKGS_CFLAGS_OTHER})
target_link_libraries(vpdf_ui_libs INTERFACE "$<LINK_GROUP:RESCAN,${_vpdf_ui_group}>" PkgConfig::VPDF_UI_SHARED
                                             Threads::Threads ${CMAKE_DL_LIBS} m)
