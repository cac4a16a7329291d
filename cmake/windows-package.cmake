# The Windows zip: kelvano.exe and kelvano-disk.exe, its own README and the LICENSE as text with
# CR LF line ends for Notepad's sake, and the samples with the outputs they
# give, so that the README's commands can be tried in the unzipped folder:
# cmake --build --preset windows --target package
set(windows_top kelvano-${PROJECT_VERSION}-windows-x86_64)
set(windows_zip ${CMAKE_CURRENT_BINARY_DIR}/${windows_top}.zip)

# The builder's Python; the MinGW-w64 root holds none.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
    add_custom_target(package
        COMMAND ${CMAKE_COMMAND} -E echo "The Windows zip is written with Python 3 (Debian: python3), which was not found."
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
    return()
endif()

set(windows_zip_entries
    program kelvano.exe $<TARGET_FILE:kelvano>
    program kelvano-disk.exe $<TARGET_FILE:kelvano-disk>
    text README.txt ${PROJECT_SOURCE_DIR}/packaging/windows-README.txt
    text LICENSE.txt ${PROJECT_SOURCE_DIR}/LICENSE)
set(windows_zip_files ${PROJECT_SOURCE_DIR}/packaging/windows-README.txt ${PROJECT_SOURCE_DIR}/LICENSE)
# The expected outputs already have CR LF line ends, and the samples are
# binary: both go in as they are.
foreach(example countdown.prg letter.seq notes.ss expected/countdown.txt expected/letter.txt expected/notes.txt)
    list(APPEND windows_zip_entries data examples/${example} ${PROJECT_SOURCE_DIR}/examples/${example})
    list(APPEND windows_zip_files ${PROJECT_SOURCE_DIR}/examples/${example})
endforeach()

add_custom_command(OUTPUT ${windows_zip}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/make-zip.py
        ${windows_zip} ${KELVANO_DATE} ${windows_top} ${windows_zip_entries}
    DEPENDS kelvano kelvano-disk ${windows_zip_files} ${PROJECT_SOURCE_DIR}/cmake/make-zip.py
    VERBATIM)
add_custom_target(package DEPENDS ${windows_zip})
