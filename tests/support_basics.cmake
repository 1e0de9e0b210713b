vh_test(time_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/time_test.cpp LIBS support)
vh_test(log_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/log_test.cpp LIBS support)
vh_test(text_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_test.cpp LIBS support)
vh_test(key_redactor_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/key_redactor_test.cpp LIBS support)
