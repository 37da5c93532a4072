# Writes the private session bus's configuration from cmake/session.conf.in.
#   include()d:  lull_session_conf(OUTPUT SERVICE_DIR SOCKET_DIR) at configure time (the tests);
#   script mode: cmake -DOUTPUT=... -DSERVICE_DIR=... -DSOCKET_DIR=... -P cmake/sessionconf.cmake
#                (scripts/run, which may run an installed tree with no build at all).
set(LULL_SESSION_CONF_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/session.conf.in)

function(lull_session_conf output service_dir socket_dir)
    set(LULL_BUS_SERVICE_DIR ${service_dir})
    set(LULL_BUS_SOCKET_DIR ${socket_dir})
    configure_file(${LULL_SESSION_CONF_TEMPLATE} ${output} @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    foreach(var OUTPUT SERVICE_DIR SOCKET_DIR)
        if(NOT DEFINED ${var})
            message(FATAL_ERROR "sessionconf.cmake: -D${var}=... is missing")
        endif()
    endforeach()
    lull_session_conf(${OUTPUT} ${SERVICE_DIR} ${SOCKET_DIR})
endif()
