vh_test(ws_url_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ws_url_test.cpp LIBS feeds)
vh_test(server_message_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_message_test.cpp LIBS feeds)
vh_test(feed_messages_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/feed_messages_test.cpp LIBS feeds)
vh_test(ws_consumer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ws_consumer_test.cpp
        LIBS feeds fakes TIMEOUT 300)
vh_test(news_pattern_consumer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/news_pattern_consumer_test.cpp
        LIBS feeds fakes TIMEOUT 180)
