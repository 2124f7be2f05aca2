# Our own code builds with warnings as errors; third-party headers come in as
# system includes so their warnings never break the build.
#
# -Wmismatched-tags: clang warns (in -Wall) when a class is declared `class`
# and defined `struct` or the other way round; g++ does so only when asked.
# Asking keeps the clang builds (fuzzing, ThreadSanitizer) from breaking on
# what the everyday g++ build let through.
#
# The fuzz build (-DVPDF_FUZZ=ON) reports warnings without stopping: it runs
# on clang, whose warnings the everyday build cannot all see, and its task is
# finding faults, not keeping the code tidy.
function(vpdf_target_warnings target)
  if(VPDF_FUZZ)
    set(werror -Wno-error)
  else()
    set(werror -Werror)
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra ${werror}
    -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers -Wmismatched-tags>)
endfunction()
