# Warnings every target of ours is built with.
set(HV_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpedantic)

function(hv_target_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${HV_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
endfunction()
