/*
 * Hands the arguments to run(), whose result becomes the exit status.
 */
#include "run.h"

int main(int argc, char** argv) { return kelvano::run(argc, argv); }
