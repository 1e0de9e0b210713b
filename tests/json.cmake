vh_test(json_document_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_document_test.cpp LIBS support)
vh_test(json_reader_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_reader_test.cpp LIBS support)
vh_test(json_writer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_writer_test.cpp LIBS support)
vh_test(json_scan_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_scan_test.cpp LIBS support)
