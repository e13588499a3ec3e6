#pragma once
// Whether every write to a socket's host waits from now on: the host has shut
// its window (it reads nothing) and the socket takes no more bytes. Lets a
// test act at the moment a stalled host holds writes, whatever the load.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>

namespace linktest {

inline bool WritesWait(int fd)
{
    if (fd == -1) return false;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return false;
    pollfd p{fd, POLLOUT, 0};
    return info.tcpi_snd_wnd == 0 && ::poll(&p, 1, 0) == 0;
}

} // namespace linktest
