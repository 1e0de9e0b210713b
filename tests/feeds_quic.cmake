vh_test(quic_adapter_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/quic_adapter_test.cpp
        LIBS feeds fakes TIMEOUT 60)
vh_test(quic_consumer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/quic_consumer_test.cpp
        LIBS feeds fakes TIMEOUT 120)
