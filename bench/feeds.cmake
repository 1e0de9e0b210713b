# The alert feeds against the fake servers, with a Node.js `ws` client as the
# yardstick. The fakes exist only in a build with tests.
if(TARGET fakes)
  find_program(BENCH_NODE node)
  add_executable(bench_feeds ${CMAKE_CURRENT_LIST_DIR}/bench_feeds.cpp)
  target_link_libraries(bench_feeds PRIVATE feeds fakes support)
  target_compile_definitions(bench_feeds PRIVATE
      BENCH_NODE="${BENCH_NODE}"
      BENCH_WS_PEER="${CMAKE_CURRENT_LIST_DIR}/ws_peer.mjs")
endif()
