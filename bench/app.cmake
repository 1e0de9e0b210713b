# The application core: the alert pipeline on its own; the feed-to-event
# latency through the real consumers, task and pipeline against the fakes; and
# the resident memory of the whole program under a steady feed. The last two
# need the fakes, which exist only in a build with tests.
add_executable(bench_app ${CMAKE_CURRENT_LIST_DIR}/bench_app.cpp)
target_link_libraries(bench_app PRIVATE app support)
if(TARGET fakes)
  target_link_libraries(bench_app PRIVATE fakes)
  target_compile_definitions(bench_app PRIVATE BENCH_APP_FAKES=1)
  if(TARGET vornhale-monitor)
    add_dependencies(bench_app vornhale-monitor)
    target_compile_definitions(bench_app PRIVATE BENCH_APP_PROGRAM="$<TARGET_FILE:vornhale-monitor>")
  endif()
endif()
# The burst figure: the core and the real shell with the program's page in a
# process of its own, under Xvfb.
if(TARGET page_burst)
  target_link_libraries(bench_app PRIVATE page_burst)
  target_include_directories(bench_app PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(bench_app PRIVATE BENCH_APP_BURST=1)
endif()
