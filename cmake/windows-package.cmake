# The Windows zip: kelvano.exe with the README and the LICENSE, as text with
# CR LF line ends for Notepad's sake:
# cmake --build --preset windows --target package
set(windows_stage ${CMAKE_CURRENT_BINARY_DIR}/kelvano-${PROJECT_VERSION}-windows-x86_64)
set(windows_zip ${windows_stage}.zip)
add_custom_command(OUTPUT ${windows_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${windows_stage} ${windows_zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${windows_stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kelvano> ${windows_stage}/kelvano.exe
    COMMAND ${CMAKE_COMMAND} -DFROM=${PROJECT_SOURCE_DIR}/README.md -DTO=${windows_stage}/README.txt
        -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    COMMAND ${CMAKE_COMMAND} -DFROM=${PROJECT_SOURCE_DIR}/LICENSE -DTO=${windows_stage}/LICENSE.txt
        -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${windows_stage}/kelvano.exe
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_CURRENT_BINARY_DIR}
        ${CMAKE_COMMAND} -E tar cf ${windows_zip} --format=zip --mtime=${KELVANO_DATE}
        kelvano-${PROJECT_VERSION}-windows-x86_64/kelvano.exe
        kelvano-${PROJECT_VERSION}-windows-x86_64/README.txt
        kelvano-${PROJECT_VERSION}-windows-x86_64/LICENSE.txt
    DEPENDS kelvano ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    VERBATIM)
add_custom_target(package DEPENDS ${windows_zip})
