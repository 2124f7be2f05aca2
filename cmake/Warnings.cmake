# Our own code builds with warnings as errors; third-party headers come in as
# system includes so their warnings never break the build.
function(vpdf_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror
    -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()
