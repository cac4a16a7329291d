# Runs inside cmake --install (see the install(CODE) rules in CMakeLists.txt)
# and keeps, in the build folder, what the install put where, for the
# uninstall target. install_manifest.txt cannot serve: it names no folders,
# and every cmake --install rewrites it, the package's staged one included.
#
# A staged install (DESTDIR set) is not recorded: its staging folder is
# thrown away whole, and it must not replace the record of a real install.
#
# The record, one entry a line:
#   prefix <the install prefix>
#   folder <a folder the install created>
#   file <a file or link the install put there>
#
# Installing again into the same prefix keeps what the record already
# holds: the folders the first install created are still the installs' own,
# though they exist by the time the second one starts.
#
# In: kelvano_record (the record's file), kelvano_record_step (begin, before
# the first file is copied; end, after the last), and at begin
# kelvano_record_folders (every folder files go to, relative to the prefix
# or absolute).

if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()

function(kelvano_record_write)
    set(content "")
    foreach(kind prefix folder file)
        foreach(entry IN LISTS kelvano_record_${kind})
            string(APPEND content "${kind} ${entry}\n")
        endforeach()
    endforeach()
    file(WRITE "${kelvano_record}" "${content}")
endfunction()

set(kelvano_record_prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH kelvano_record_prefix NORMALIZE)
string(REGEX REPLACE "(.)/$" "\\1" kelvano_record_prefix "${kelvano_record_prefix}")

if(kelvano_record_step STREQUAL "begin")
    set(kelvano_record_folder "")
    set(kelvano_record_file "")
    if(EXISTS "${kelvano_record}")
        file(STRINGS "${kelvano_record}" kelvano_record_lines)
        set(kelvano_record_old_prefix "")
        set(kelvano_record_old_folder "")
        set(kelvano_record_old_file "")
        foreach(line IN LISTS kelvano_record_lines)
            if(line MATCHES "^(prefix|folder|file) (.+)$")
                list(APPEND kelvano_record_old_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
            endif()
        endforeach()
        if(kelvano_record_old_prefix STREQUAL kelvano_record_prefix)
            set(kelvano_record_folder ${kelvano_record_old_folder})
            set(kelvano_record_file ${kelvano_record_old_file})
        endif()
    endif()
    foreach(folder IN LISTS kelvano_record_folders)
        cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${kelvano_record_prefix}" NORMALIZE)
        string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}")
        while(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
            list(APPEND kelvano_record_folder "${folder}")
            cmake_path(GET folder PARENT_PATH parent)
            if(parent STREQUAL folder)
                break()
            endif()
            set(folder "${parent}")
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES kelvano_record_folder)
    # Written now as well, so that an install that stops half-way leaves a
    # record of the folders it may have created rather than of an older one.
    kelvano_record_write()
elseif(kelvano_record_step STREQUAL "end")
    foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        cmake_path(ABSOLUTE_PATH installed BASE_DIRECTORY "${kelvano_record_prefix}" NORMALIZE)
        list(APPEND kelvano_record_file "${installed}")
    endforeach()
    list(REMOVE_DUPLICATES kelvano_record_file)
    kelvano_record_write()
    message(STATUS "Recorded for the uninstall target: ${kelvano_record}")
else()
    message(FATAL_ERROR "install-record.cmake: kelvano_record_step is \"${kelvano_record_step}\", not begin or end")
endif()
