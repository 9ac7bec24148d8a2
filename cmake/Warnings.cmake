add_library(strevane_warnings INTERFACE)
target_compile_options(strevane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
    -Werror=return-type)
if(STREVANE_WERROR)
    target_compile_options(strevane_warnings INTERFACE -Werror)
endif()
