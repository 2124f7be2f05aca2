# MuPDF 1.21 from Debian: static libraries only, and its pkg-config file is
# out of date, so the link line is spelled out. Everything that includes
# MuPDF headers builds with NDEBUG, or the lock-debugging symbols it then
# refers to do not exist in the library.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY NAMES libmupdf.a mupdf PATHS /usr/lib REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third PATHS /usr/lib REQUIRED)
file(STRINGS ${MUPDF_INCLUDE_DIR}/mupdf/fitz/version.h mupdf_version_line REGEX "#define FZ_VERSION \"")
string(REGEX MATCH "[0-9]+\\.[0-9]+" mupdf_version "${mupdf_version_line}")
if(NOT mupdf_version VERSION_EQUAL 1.21)
  message(FATAL_ERROR "MuPDF 1.21 is required, found ${mupdf_version}")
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
