# Two server fetches through the real dispatcher against the scripted HTTP
# server, with the curl command-line program as the yardstick. The fake
# exists only in a build with tests.
if(TARGET fakes_http AND TARGET recording_shell AND TARGET commands)
  find_program(BENCH_CURL curl PATHS /usr/bin NO_DEFAULT_PATH)
  add_executable(bench_commands ${CMAKE_CURRENT_LIST_DIR}/bench_commands.cpp)
  target_link_libraries(bench_commands PRIVATE commands fakes_http recording_shell support)
  target_compile_definitions(bench_commands PRIVATE BENCH_CURL="${BENCH_CURL}")
endif()
if(TARGET fakes_http AND TARGET commands)
  add_executable(bench_commands_body ${CMAKE_CURRENT_LIST_DIR}/bench_commands_body.cpp)
  target_link_libraries(bench_commands_body PRIVATE commands fakes_http support)
endif()
