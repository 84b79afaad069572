// What the system counts on a socket of this process.
#pragma once

#include <cstdint>

namespace kiv {

// The bytes the TCP socket [fd] has received so far, as the kernel counts
// them as they arrive (before anyone reads them); 0 when [fd] is no TCP
// socket or the kernel does not count them.
uint64_t socket_bytes_received(int fd);

}  // namespace kiv
