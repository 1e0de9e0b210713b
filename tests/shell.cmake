# The shell's tests. The window test runs a real web view under Xvfb (started
# by the test itself when DISPLAY is unset) with a test page of its own.

set(shell_page_dir ${CMAKE_CURRENT_SOURCE_DIR}/shell_page)
vh_pack_assets(shell_test_page FUNCTION test_page_assets ICON ${CMAKE_SOURCE_DIR}/ui/icons/32x32.png
  ENTRIES
    /index.html ${shell_page_dir}/index.html
    /other.html ${shell_page_dir}/other.html
    /styles.css ${shell_page_dir}/styles.css
    /main.js ${shell_page_dir}/main.js
    /extra.js ${shell_page_dir}/extra.js
    /lib/module.js ${shell_page_dir}/lib/module.js)
target_link_libraries(shell_test_page PUBLIC support)

vh_test(shell_bridge_test SOURCES shell_bridge_test.cpp LIBS shell shell_test_page TIMEOUT 180 LABELS window)
target_include_directories(shell_bridge_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(shell_bridge_test PRIVATE
  VH_SHELL_TEST_PAGE="${shell_page_dir}"
  VH_SHELL_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")

vh_test(shell_assets_test SOURCES shell_assets_test.cpp LIBS shell)
target_compile_definitions(shell_assets_test PRIVATE
  VH_UI_DIR="${CMAKE_SOURCE_DIR}/ui" VH_NODE_MODULES="${VH_NODE_MODULES}")

vh_test(shell_api_test SOURCES shell_api_test.cpp LIBS shell_api recording_shell)
