vh_test(async_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/async_test.cpp LIBS support)
