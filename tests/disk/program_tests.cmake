# kelvano-disk through the real program: files in and out, its streams and
# its status; and its run in-process, where a seam times a fault or a
# signal. POSIX only (fork, signals, resource limits); under Wine the
# Windows build runs the same images (windows_program_test.cpp).
if(WIN32)
    # With the Windows tests' main, which runs a test apart in a child and
    # tells a run that ended part-way.
    add_executable(kelvano_disk_windows_tests
        windows_program_test.cpp
        windows_console_control_test.cpp
        disk_builder.cpp
        ${PROJECT_SOURCE_DIR}/tests/windows/test_main.cpp
        ${PROJECT_SOURCE_DIR}/tests/windows/windows_support.cpp)
    target_include_directories(kelvano_disk_windows_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(kelvano_disk_windows_tests PRIVATE kelvano_disk_cli kelvano_cli kelvano_warnings gtest)
    target_link_options(kelvano_disk_windows_tests PRIVATE -static)
    target_compile_definitions(kelvano_disk_windows_tests PRIVATE
        KELVANO_PROGRAM=L"Z:$<TARGET_FILE:kelvano>"
        KELVANO_FAULTS=L"Z:$<TARGET_FILE:kelvano>"
        KELVANO_DISK_PROGRAM=L"Z:$<TARGET_FILE:kelvano-disk>"
        KELVANO_EXAMPLES=L"Z:${PROJECT_SOURCE_DIR}/examples")
    add_dependencies(kelvano_disk_windows_tests kelvano kelvano-disk)
    add_test(NAME windows.disk_program COMMAND kelvano_disk_windows_tests)
    set_tests_properties(windows.disk_program PROPERTIES
        FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600
        PASS_REGULAR_EXPRESSION "kelvano-tests: all [0-9]+ tests ran and passed"
        ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/tests/wine-prefix;WINEDEBUG=-all")
    return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)
# As the other tests find it (tests/CMakeLists.txt); its tests skip when it is absent.
set(KELVANO_CORPUS_DIR "${PROJECT_SOURCE_DIR}/../shared/corpus" CACHE PATH "Folder of real Commodore files")
add_executable(kelvano_disk_program_tests
    disk_program_support.cpp
    program_test.cpp
    program_fault_test.cpp
    program_images_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/engine_support.cpp
    ${PROJECT_SOURCE_DIR}/tests/test_support.cpp)
target_include_directories(kelvano_disk_program_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(kelvano_disk_program_tests PRIVATE kelvano_disk_cli kelvano_cli kelvano_warnings GTest::gtest_main)
target_compile_definitions(kelvano_disk_program_tests PRIVATE
    KELVANO_PROGRAM="$<TARGET_FILE:kelvano>"
    KELVANO_DISK_PROGRAM="$<TARGET_FILE:kelvano-disk>"
    KELVANO_EXAMPLES="${PROJECT_SOURCE_DIR}/examples"
    KELVANO_CORPUS="${KELVANO_CORPUS_DIR}")
add_dependencies(kelvano_disk_program_tests kelvano kelvano-disk)
gtest_discover_tests(kelvano_disk_program_tests DISCOVERY_MODE PRE_TEST)
