# Runs inside cmake --install, before the first file is copied: makes each
# folder the install puts files in that does not exist yet, and every
# missing folder above it, rwxr-xr-x. CMake would make them itself, but
# through mkdir(), whose mode the umask cuts: under umask 077 nobody else
# could enter them. Folders that exist already keep their mode.
#
# In: kelvano_install_folders (every folder files go to, relative to the
# prefix or absolute).

set(kelvano_install_prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH kelvano_install_prefix NORMALIZE)
foreach(folder IN LISTS kelvano_install_folders)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${kelvano_install_prefix}" NORMALIZE)
    set(missing "")
    set(at "$ENV{DESTDIR}${folder}")
    string(REGEX REPLACE "(.)/$" "\\1" at "${at}")
    while(NOT EXISTS "${at}")
        list(PREPEND missing "${at}")
        cmake_path(GET at PARENT_PATH parent)
        if(parent STREQUAL at)
            break()
        endif()
        set(at "${parent}")
    endwhile()
    foreach(made IN LISTS missing)
        file(MAKE_DIRECTORY "${made}")
        file(CHMOD "${made}" DIRECTORY_PERMISSIONS
            OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
endforeach()
