# The page's commands and their HTTP client, against the scripted HTTP server,
# through the real dispatcher.
if(TARGET commands)
  vh_test(commands_server_call_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/commands_server_call_test.cpp
    LIBS commands fakes_http)
  vh_test(commands_server_faults_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/commands_server_faults_test.cpp
    LIBS commands fakes_http)
  vh_test(commands_http_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/commands_http_test.cpp
    LIBS commands fakes_http recording_shell)
  vh_test(commands_state_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/commands_state_test.cpp
    LIBS commands fakes_http recording_shell)
endif()
