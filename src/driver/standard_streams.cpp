#include "standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kelvano {

void open_missing_standard_streams() {
    // One poll answers for all three: a closed descriptor reports POLLNVAL.
    pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(streams, 3, 0) < 0) _exit(1);
    for (const pollfd& stream : streams) {
        if ((stream.revents & POLLNVAL) == 0) continue;
        // open() takes the lowest free descriptor, which is this one: those
        // below it are open by now.
        if (open("/dev/null", O_RDWR) != stream.fd) _exit(1);
    }
}

}  // namespace kelvano
