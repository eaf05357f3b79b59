# The imported targets of what varnel's headers include and its package names no path of: LEMON
# (whose package sets only variables, and whose lemon::INVALID lives in its library) and Random123
# (headers only, no package of its own). Included by the project and by the installed package
# configuration, after LEMON's package has been found; every path comes from the machine where the
# package is used, never from the one where it was built.
if(NOT TARGET varnel::lemon)
    add_library(varnel::lemon UNKNOWN IMPORTED)
    set_target_properties(varnel::lemon PROPERTIES
        IMPORTED_LOCATION "${LEMON_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${LEMON_INCLUDE_DIRS}")
endif()
if(NOT TARGET varnel::random123)
    find_path(VARNEL_RANDOM123_INCLUDE_DIR Random123/philox.h)
    if(NOT VARNEL_RANDOM123_INCLUDE_DIR)
        message(FATAL_ERROR "varnel needs Random123's headers (Debian: librandom123-dev)")
    endif()
    add_library(varnel::random123 INTERFACE IMPORTED)
    set_target_properties(varnel::random123 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${VARNEL_RANDOM123_INCLUDE_DIR}")
endif()
