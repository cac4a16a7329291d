// Standard input, output and error, made safe to use before any file is opened.
#pragma once

namespace kelvano {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. Without
// it a program started with standard output closed would get its output file
// as descriptor 1, and write its messages into the file. Ends the run with
// status 1 when that cannot be made safe.
void open_missing_standard_streams();

}  // namespace kelvano
