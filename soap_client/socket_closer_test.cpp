#include "soap_client/socket_closer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vela::soap_client {
namespace {

// Two connected sockets: the test hands one over and watches the other.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0); }
  ~Pair() { ::close(fds[1]); }
  // Whether the handed end is closed now: its peer reads the end of file
  // at once, without waiting.
  bool HandedEndClosed() const {
    char byte = 0;
    return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  std::array<int, 2> fds{-1, -1};
};

// However a holder stops waiting (asking, handing the next socket, or
// going), the socket it handed is closed by then. A close that has not
// happened yet would let the caller open its next connection beside it.
TEST(SocketCloser, HandedSocketIsClosedBeforeItsHolderGoesOn) {
  SocketCloser& closer = SocketCloser::Instance();
  {
    Pair pair;
    SocketCloser::Ticket ticket;
    if (!closer.Hand(pair.fds[0], ticket)) ::close(pair.fds[0]);
    ticket.AwaitClosed();
    EXPECT_TRUE(pair.HandedEndClosed()) << "asked";
  }
  {
    Pair first;
    Pair second;
    SocketCloser::Ticket ticket;
    if (!closer.Hand(first.fds[0], ticket)) ::close(first.fds[0]);
    if (!closer.Hand(second.fds[0], ticket)) ::close(second.fds[0]);
    EXPECT_TRUE(first.HandedEndClosed()) << "next socket handed";
    ticket.AwaitClosed();
    EXPECT_TRUE(second.HandedEndClosed());
  }
  {
    Pair pair;
    {
      SocketCloser::Ticket ticket;
      if (!closer.Hand(pair.fds[0], ticket)) ::close(pair.fds[0]);
    }
    EXPECT_TRUE(pair.HandedEndClosed()) << "ticket gone";
  }
}

// The closer's thread takes the socket when it is idle, as it is here.
TEST(SocketCloser, IdleCloserTakesTheSocket) {
  Pair pair;
  SocketCloser::Ticket ticket;
  EXPECT_TRUE(SocketCloser::Instance().Hand(pair.fds[0], ticket));
  ticket.AwaitClosed();
  EXPECT_TRUE(pair.HandedEndClosed());
}

}  // namespace
}  // namespace vela::soap_client
