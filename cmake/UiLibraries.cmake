# The drawing and windowing libraries: cairo with pixman, fontconfig with
# expat, and Xlib with XCB and the X extensions the presenter uses.
#
# Everything that handles document data is linked shared, so that the
# system's security updates reach it: pixman composites document images and
# geometry, cairo draws them, fontconfig (with expat) reads font files and
# their configuration, FreeType, HarfBuzz, libpng and zlib decode what a
# document carries.
#
# Xlib, XCB (with Xau and Xdmcp), Xext and Xrender are shared as well:
# libcairo.so needs them itself, and a static copy beside the one cairo loads
# would put two Xlibs in one process, each with its own idea of a Display.
# Only the X extensions that cairo does not use (Xcursor, Xfixes, the screen
# saver extension and XInput) come from their static archives: they hold no
# document data, and each shared object is one more for the dynamic loader
# to map and bind at every start.
#
# Provides the interface target vpdf_ui_libs: the headers of all of them, the
# static archives and the shared libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VPDF_UI_SHARED REQUIRED IMPORTED_TARGET cairo cairo-ft cairo-xlib pixman-1 fontconfig x11 xext
                  xrender freetype2 libpng zlib)
pkg_check_modules(VPDF_UI_XSTATIC REQUIRED xcursor xfixes xscrnsaver xi)

set(_vpdf_ui_archives)
foreach(name Xcursor Xfixes Xss Xi)
    string(MAKE_C_IDENTIFIER "VPDF_ARCHIVE_${name}" var)
    find_library(${var} NAMES lib${name}.a HINTS ${VPDF_UI_XSTATIC_LIBRARY_DIRS} REQUIRED)
    list(APPEND _vpdf_ui_archives ${${var}})
endforeach()
string(REPLACE ";" "," _vpdf_ui_group "${_vpdf_ui_archives}")

add_library(vpdf_ui_libs INTERFACE)
target_include_directories(vpdf_ui_libs SYSTEM INTERFACE ${VPDF_UI_XSTATIC_INCLUDE_DIRS})
target_compile_options(vpdf_ui_libs INTERFACE ${VPDF_UI_XSTATIC_CFLAGS_OTHER})
# The archives first, so that the shared libraries after them answer what
# they call.
target_link_libraries(vpdf_ui_libs INTERFACE "$<LINK_GROUP:RESCAN,${_vpdf_ui_group}>" PkgConfig::VPDF_UI_SHARED
                                             Threads::Threads ${CMAKE_DL_LIBS} m)
