#include "disk_driver/disk_run.h"

#ifdef _WIN32
// File names reach the program as UTF-16, as Windows keeps them.
int wmain(int argc, wchar_t** argv) { return kelvano::disk::run_disk(argc, argv); }
#else
int main(int argc, char** argv) { return kelvano::disk::run_disk(argc, argv); }
#endif
