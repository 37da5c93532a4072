# lull_common_cfg: what every target of the project is built with (warnings, the debug-path map,
# Qt's string builder, the version every program answers, the sanitizers when asked for). Each
# target links it PRIVATE, as qBittorrent's targets link qbt_common_cfg; lull_check_common_cfg(),
# called at the end of the top-level file, fails the configuration for a target that does not.
add_library(lull_common_cfg INTERFACE)
target_compile_options(lull_common_cfg INTERFACE -Wall -Wextra
                       # The debug information would otherwise name the build folder, which an
                       # install outlives.
                       -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
target_compile_definitions(lull_common_cfg INTERFACE QT_USE_QSTRINGBUILDER
                           # What every program answers to --version (and help2man puts into its
                           # manual page).
                           LULL_VERSION="${PROJECT_VERSION}")
if(LULL_SANITIZE)
    target_compile_options(lull_common_cfg INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                     -fno-sanitize-recover=undefined)
    target_link_options(lull_common_cfg INTERFACE -fsanitize=address,undefined)
endif()

function(lull_check_common_cfg dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            get_target_property(links ${target} LINK_LIBRARIES)
            if(NOT "lull_common_cfg" IN_LIST links)
                message(FATAL_ERROR "${target} (${dir}) does not link lull_common_cfg")
            endif()
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        lull_check_common_cfg(${subdir})
    endforeach()
endfunction()
