# The tests of the mode choice, the file names and the texts of each entry.
set(disk_names_tests
    ${CMAKE_CURRENT_LIST_DIR}/contents_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_names_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mode_choice_corpus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mode_choice_engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mode_choice_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/names_support.cpp)
