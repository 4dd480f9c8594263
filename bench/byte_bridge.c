/* The least any serial-to-TCP bridge can add, for the forwarding benchmark:
   one client at a time on loopback, every read from one side written at once
   to the other; one thread, epoll, nothing else.
   Usage: byte_bridge PORT DEVICE */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int line = open(argv[2], O_RDWR | O_NOCTTY);
  struct termios t;
  if (line < 0 || tcgetattr(line, &t)) return perror(argv[2]), 1;
  cfmakeraw(&t);
  tcsetattr(line, TCSANOW, &t);
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&a, sizeof a) || listen(s, 16)) return perror("listen"), 1;
  int ep = epoll_create1(0), client = -1;
  struct epoll_event e = {.events = EPOLLIN, .data.fd = s}, ev[8];
  epoll_ctl(ep, EPOLL_CTL_ADD, s, &e);
  e.data.fd = line;
  epoll_ctl(ep, EPOLL_CTL_ADD, line, &e);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    int n = epoll_wait(ep, ev, 8, -1);
    for (int i = 0; i < n; ++i) {
      int fd = ev[i].data.fd;
      if (fd == s) {
        int c = accept(s, 0, 0);
        if (c < 0) continue;
        if (client >= 0) close(client);
        client = c;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        struct epoll_event ce = {.events = EPOLLIN, .data.fd = c};
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
        continue;
      }
      char buf[4096];
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) {
        if (fd == client) close(client), client = -1;
        continue;
      }
      int to = fd == line ? client : line;
      if (to >= 0) (void)!write(to, buf, (size_t)r);
    }
  }
}
