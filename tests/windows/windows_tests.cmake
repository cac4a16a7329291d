# The Windows tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Each
# executable runs as one test, in one Wine process: starting Wine per case
# would take most of the time.
# KELVANO_GTEST_SOURCE is checked in the top CMakeLists.txt, which builds
# the tests only where it is found (KELVANO_TESTS).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KELVANO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

# Statically linked, as the program is, so that Wine needs no DLL beside them.
set(windows_test_link -static)
set(here ${CMAKE_CURRENT_SOURCE_DIR}/windows)

# Both with a main of their own, which counts the tests that ended: ctest
# passes a test program only on the line it prints once every test it holds
# ran and passed, whatever its status.
add_executable(kelvano_engine_tests ${engine_tests} ${here}/test_main.cpp)
target_include_directories(kelvano_engine_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelvano_engine_tests PRIVATE kelvano_engine kelvano_warnings gtest)
target_link_options(kelvano_engine_tests PRIVATE ${windows_test_link})

add_executable(kelvano_windows_tests
    ${here}/console_control_test.cpp
    ${here}/in_place_layer_test.cpp
    ${here}/program_test.cpp
    ${here}/system_layer_test.cpp
    ${here}/test_main.cpp
    ${here}/windows_support.cpp
    ${here}/fault_sweep_test.cpp
    ${here}/run_case_test.cpp
    engine_support.cpp
    fault_shim.cpp
    golden_traces.cpp
    in_place_contract_test.cpp)
target_include_directories(kelvano_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(kelvano_windows_tests PRIVATE kelvano_cli kelvano_warnings gtest)
target_link_options(kelvano_windows_tests PRIVATE ${windows_test_link})
target_compile_definitions(kelvano_windows_tests PRIVATE
    KELVANO_PROGRAM=L"Z:$<TARGET_FILE:kelvano>"
    KELVANO_FAULTS=L"Z:$<TARGET_FILE:kelvano_faults>"
    KELVANO_FULL_DISK=L"Z:${CMAKE_CURRENT_BINARY_DIR}/full-disk"
    KELVANO_VOLUMES=L"Z:${CMAKE_CURRENT_BINARY_DIR}/volumes"
    KELVANO_TRACES=L"Z:${CMAKE_CURRENT_SOURCE_DIR}/traces")
add_dependencies(kelvano_windows_tests kelvano kelvano_faults)

# The program with a fault put into its system calls, for the runs that a
# fault ends, which the tests watch from outside.
add_executable(kelvano_faults ${here}/fault_run.cpp fault_shim.cpp)
target_include_directories(kelvano_faults PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelvano_faults PRIVATE kelvano_cli kelvano_flags)
target_link_options(kelvano_faults PRIVATE ${windows_test_link} -municode)

# One Wine prefix for the run, in the build folder, made afresh first so
# that Wine's first-run lines reach no test's output, with one wineserver
# kept up for it; and, where the run may mount them, a small full file
# system for the full-disk case and two small volumes for the case of two
# files with one identity. Every test gets the prefix from here, and the
# script removes and stops only a prefix that it made itself.
set(wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
add_test(NAME windows.start_wine
    COMMAND bash ${here}/wine-session start ${wine_prefix} ${CMAKE_CURRENT_BINARY_DIR}/full-disk
        ${CMAKE_CURRENT_BINARY_DIR}/volumes)
add_test(NAME windows.stop_wine
    COMMAND bash ${here}/wine-session stop ${wine_prefix} ${CMAKE_CURRENT_BINARY_DIR}/full-disk
        ${CMAKE_CURRENT_BINARY_DIR}/volumes)
set_tests_properties(windows.start_wine PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(windows.stop_wine PROPERTIES FIXTURES_CLEANUP wine)

add_test(NAME windows.engine COMMAND kelvano_engine_tests)
add_test(NAME windows.system_layer COMMAND kelvano_windows_tests --gtest_filter=-Program*:FaultSweep*)
add_test(NAME windows.fault_sweep COMMAND kelvano_windows_tests --gtest_filter=FaultSweep*)
add_test(NAME windows.program COMMAND kelvano_windows_tests --gtest_filter=Program*)
set_tests_properties(windows.engine windows.system_layer windows.program windows.fault_sweep PROPERTIES
    FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600
    PASS_REGULAR_EXPRESSION "kelvano-tests: all [0-9]+ tests ran and passed")
set_tests_properties(windows.start_wine windows.stop_wine windows.engine windows.system_layer windows.program
    windows.fault_sweep
    PROPERTIES ENVIRONMENT "WINEPREFIX=${wine_prefix};WINEDEBUG=-all")
