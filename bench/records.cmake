add_executable(bench_records ${CMAKE_CURRENT_SOURCE_DIR}/bench_records.cpp)
target_link_libraries(bench_records PRIVATE records Boost::json benchmark::benchmark)
