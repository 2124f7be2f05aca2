# MuPDF 1.21 from Debian: static libraries only, and its pkg-config file is
# out of date, so the link line is spelled out. Everything that includes
# MuPDF headers builds with NDEBUG, or the lock-debugging symbols it then
# refers to do not exist in the library.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY NAMES libmupdf.a mupdf PATHS /usr/lib REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third PATHS /usr/lib REQUIRED)
# Exactly the release the project was written against: the code reads and
# writes some of MuPDF's structures directly (pdflib/mupdf-fence.h, whose
# static assertions stop the build should their layout change), and another
# release may keep the layout yet change what the fields mean.
set(VPDF_MUPDF_VERSION 1.21.1)
file(STRINGS ${MUPDF_INCLUDE_DIR}/mupdf/fitz/version.h mupdf_version_line REGEX "#define FZ_VERSION \"")
string(REGEX MATCH "\"([^\"]*)\"" mupdf_version_quoted "${mupdf_version_line}")
set(mupdf_version "${CMAKE_MATCH_1}")
if(NOT mupdf_version STREQUAL VPDF_MUPDF_VERSION)
  message(FATAL_ERROR "MuPDF ${VPDF_MUPDF_VERSION} is required (libmupdf-dev), found '${mupdf_version}' in "
    "${MUPDF_INCLUDE_DIR}/mupdf/fitz/version.h")
endif()
find_package(Freetype REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

add_library(vpdf_mupdf INTERFACE)
target_include_directories(vpdf_mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIR})
target_compile_definitions(vpdf_mupdf INTERFACE NDEBUG)
target_link_libraries(vpdf_mupdf INTERFACE
  ${MUPDF_LIBRARY} ${MUPDF_THIRD_LIBRARY} mujs gumbo openjp2 jbig2dec jpeg z m
  PkgConfig::HARFBUZZ Freetype::Freetype)
