# The set-up script, run against stand-ins for the package tools: nothing is
# installed and nothing reaches the network.
add_test(NAME setup_script
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/setup/setup_script_test.py)
set_tests_properties(setup_script PROPERTIES TIMEOUT 120 LABELS setup)
