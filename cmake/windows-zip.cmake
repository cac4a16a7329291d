# Stages and zips the Windows package (see windows-package.cmake). Every
# file gets fixed permissions, whatever the umask, and the release date at
# midnight UTC, whatever the time zone.
file(REMOVE_RECURSE ${STAGE} ${ZIP})
file(MAKE_DIRECTORY ${STAGE})
file(COPY_FILE ${PROGRAM} ${STAGE}/kelvano.exe)
foreach(text README.md:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" names ${text})
    list(GET names 0 from)
    list(GET names 1 to)
    file(READ ${SOURCE}/${from} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${STAGE}/${to} "${content}")
endforeach()
file(CHMOD ${STAGE}/kelvano.exe
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${STAGE}/README.txt ${STAGE}/LICENSE.txt PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
get_filename_component(name ${STAGE} NAME)
get_filename_component(parent ${STAGE} DIRECTORY)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip "--mtime=${DATE} 00:00:00 UTC"
        ${name}/kelvano.exe ${name}/README.txt ${name}/LICENSE.txt
    WORKING_DIRECTORY ${parent}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not make ${ZIP}")
endif()
