# A settings file that start-up refused, through the set-up step's loader and
# the real update_settings command.
if(TARGET commands)
  vh_test(app_refused_settings_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_refused_settings_test.cpp
    LIBS commands fakes_http recording_shell)
endif()
