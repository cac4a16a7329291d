# The Windows zip: kelvano.exe with the README and the LICENSE, as text with
# CR LF line ends for Notepad's sake:
# cmake --build --preset windows --target package
set(windows_stage ${CMAKE_CURRENT_BINARY_DIR}/kelvano-${PROJECT_VERSION}-windows-x86_64)
set(windows_zip ${windows_stage}.zip)
add_custom_command(OUTPUT ${windows_zip}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kelvano> -DSOURCE=${PROJECT_SOURCE_DIR}
        -DSTAGE=${windows_stage} -DZIP=${windows_zip} -DDATE=${KELVANO_DATE}
        -P ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake
    DEPENDS kelvano ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake
    VERBATIM)
add_custom_target(package DEPENDS ${windows_zip})
