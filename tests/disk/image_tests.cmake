# The image readers' tests: images built in memory, and images written by
# cc1541 and read back by cbmconvert where those are installed.
set(disk_image_tests
    disk_builder.cpp
    read_disk_test.cpp
    read_tape_test.cpp
    reference_tools_test.cpp
    tape_builder.cpp)
