# The programs' code laid out by use: the functions that opening a PDF and
# drawing its pages run (cmake/code_order.txt, written by
# scripts/update_code_order.sh from profiles) first and together, the rest
# of the text after them.
#
# The system maps a program's pages in blocks of 64 KB around each one the
# program touches. Drawing a page runs some 4,000 functions; spread over six
# megabytes of text (MuPDF's, the C++ runtime's and ours, in the order the
# archives list them) they made 3 to 4 MB of it resident in every process
# that drew a page, two and a half times what the drawing's own code takes.
# Laid out together they take about one.
#
# mold 1.10 has no option for it; the LLVM linker has
# (--symbol-ordering-file), and links these programs about as fast. Where it
# is not installed the programs link as before, unordered.
#
# vpdf_code_order(TARGET) links TARGET with the LLVM linker in that order.
include_guard(GLOBAL)
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VPDF_HAVE_LINKER_lld)

# The LLVM linker exports its markers of the data's end (_end, _edata,
# __bss_start) when a shared library names them; a program exports only what
# it means to (scripts/check_exports.sh), so they stay its own.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/lld_private_markers.map CONTENT "{ local: _end; _edata; __bss_start; };\n")

function(vpdf_code_order target)
  if(NOT VPDF_HAVE_LINKER_lld OR VPDF_LINKER STREQUAL "default")
    return()
  endif()
  set(order ${CMAKE_SOURCE_DIR}/cmake/code_order.txt)
  set(markers ${CMAKE_BINARY_DIR}/lld_private_markers.map)
  # The last -fuse-ld given wins over the directory's mold. Start-up code and
  # cold code keep their own places, as with mold.
  target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--symbol-ordering-file=${order}
                      LINKER:--no-warn-symbol-ordering LINKER:-z,keep-text-section-prefix
                      LINKER:--version-script=${markers})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order} ${markers})
endfunction()
