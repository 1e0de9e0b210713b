# The application core: settings, key store, alert cache, pipeline, consumer
# task, set-up and dispatch. The key store tests run under a private D-Bus
# with an unlocked keyring (keyring/run-with-keyring).

vh_test(app_settings_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_settings_test.cpp LIBS app TIMEOUT 60)

# Not through vh_test: the program must never reach the desktop's own bus.
add_executable(app_keyring_test ${CMAKE_CURRENT_SOURCE_DIR}/app_keyring_test.cpp)
target_link_libraries(app_keyring_test PRIVATE app GTest::gtest GTest::gmock GTest::gtest_main)
set(app_keyring_wrapper ${CMAKE_CURRENT_SOURCE_DIR}/keyring/run-with-keyring)
add_test(NAME app_keyring_test COMMAND ${app_keyring_wrapper} $<TARGET_FILE:app_keyring_test>)
add_test(NAME app_keyring_no_service_test COMMAND app_keyring_test)
set_tests_properties(app_keyring_test app_keyring_no_service_test PROPERTIES TIMEOUT 60)
set_tests_properties(app_keyring_no_service_test PROPERTIES ENVIRONMENT
  "VH_EXPECT_NO_SECRET_SERVICE=1;DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_CURRENT_BINARY_DIR}/no-such-bus")

# The same keyring worked from outside as well (keyring/keyring_peer): other
# clients' items, locking, the daemon stopped and started again.
pkg_check_modules(KEYRING_PEER_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(app_keyring_faults_test ${CMAKE_CURRENT_SOURCE_DIR}/app_keyring_faults_test.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/keyring/keyring_peer.cpp)
target_include_directories(app_keyring_faults_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(app_keyring_faults_test PRIVATE app PkgConfig::KEYRING_PEER_GIO GTest::gtest GTest::gmock
                      GTest::gtest_main)
add_test(NAME app_keyring_faults_test COMMAND ${app_keyring_wrapper} $<TARGET_FILE:app_keyring_faults_test>)
set_tests_properties(app_keyring_faults_test PROPERTIES TIMEOUT 120)

vh_test(app_alert_cache_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_alert_cache_test.cpp LIBS app TIMEOUT 60)
target_include_directories(app_alert_cache_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

vh_test(app_alert_pipeline_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_alert_pipeline_test.cpp LIBS app TIMEOUT 30)
target_include_directories(app_alert_pipeline_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

vh_test(app_consumer_task_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_consumer_task_test.cpp
        LIBS app fakes TIMEOUT 120)
target_include_directories(app_consumer_task_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

vh_test(app_setup_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_setup_test.cpp
        LIBS app recording_shell fakes TIMEOUT 120)
target_include_directories(app_setup_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# In a mount and network namespace of its own (made by the test itself): a
# resolver that never answers beside the feeds that must not wait for it.
vh_test(app_feed_thread_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_feed_thread_test.cpp
        LIBS app recording_shell fakes TIMEOUT 120)
target_include_directories(app_feed_thread_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# A burst of alerts through the core and the real shell with the program's
# page, under Xvfb (started by the test itself when DISPLAY is unset).
# It times the page's answer to within a second, so it runs alone: beside the
# other web-view tests the machine, not the program, sets the time.
vh_test(app_burst_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_burst_test.cpp
        LIBS page_burst TIMEOUT 240 LABELS window)
target_include_directories(app_burst_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(app_burst_test PROPERTIES RUN_SERIAL TRUE)
