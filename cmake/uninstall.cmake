# The uninstall target: removes what the last cmake --install from this
# build folder put there, as install-record.cmake wrote it down, and then
# those of the folders that install created which are empty again. Nothing
# is removed by pattern, so a file someone else put beside ours stays, and
# so does its folder.
#
#   cmake -DRECORD=<build folder>/install_record.txt -P uninstall.cmake

if(NOT "$ENV{DESTDIR}" STREQUAL "")
    # The record is of the last install without DESTDIR; taking DESTDIR for
    # a request to undo a staged install would remove the real one instead.
    message(FATAL_ERROR "DESTDIR is set: uninstall undoes only an install without DESTDIR; "
        "a staged install goes with its staging folder")
endif()
if(NOT EXISTS "${RECORD}")
    message(STATUS "Nothing to uninstall: no install from this build folder is recorded (${RECORD})")
    return()
endif()

file(STRINGS "${RECORD}" lines)
set(folders "")
set(files "")
foreach(line IN LISTS lines)
    if(line MATCHES "^folder (/.*)$")
        list(APPEND folders "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^file (/.*)$")
        list(APPEND files "${CMAKE_MATCH_1}")
    elseif(NOT line MATCHES "^prefix ")
        message(FATAL_ERROR "${RECORD}: cannot read the line \"${line}\"")
    endif()
endforeach()

foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}" OR (EXISTS "${file}" AND NOT IS_DIRECTORY "${file}"))
        message(STATUS "Removing: ${file}")
        file(REMOVE "${file}")
        if(IS_SYMLINK "${file}" OR EXISTS "${file}")
            message(FATAL_ERROR "Could not remove ${file}")
        endif()
    endif()
endforeach()

# A folder sorts after the folders above it, so in descending order each
# one comes before its parent, which it may have kept from being empty.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
        execute_process(COMMAND find "${folder}" -maxdepth 0 -empty OUTPUT_VARIABLE empty)
        if(empty STREQUAL "")
            message(STATUS "Keeping, not empty: ${folder}")
        else()
            message(STATUS "Removing: ${folder}")
            execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE result)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR "Could not remove the folder ${folder}")
            endif()
        endif()
    endif()
endforeach()

file(REMOVE "${RECORD}")
