/*
 * Serves the listening socket in two phases: connections are taken while the rope's state is
 * ACCEPTING, then accepted and closed at once until it becomes NO_THREAD. In the first phase a new
 * strand is made and referenced under the rope lock, then passed to PR_serve, which starts its
 * worker. A korvoORB::fatalException ends that phase early and sets pd_relisten, but the thread
 * still drains until released. The lock is not held across accept or poll, so other threads can
 * change the state meanwhile.
 */
#include "transport/tcp_socket_rendezvouser.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "korvoORB/fatal_exception.h"
#include "korvoORB/strand.h"
#include "transport/strand_iterator.h"
#include "transport/tcp_incoming_log.h"
#include "transport/tcp_socket_incoming.h"
#include "transport/tcp_socket_incoming_rope.h"
#include "transport/tcp_socket_strand.h"
#include "transport/tcp_socket_worker.h"

namespace {

using korvo::tcpincoming::log;
using korvo::tcpincoming::logBug;

}  // namespace

tcpSocketRendezvouser::tcpSocketRendezvouser(tcpSocketIncomingRope* r) : korvo_thread(r), pd_rope(r) {}

// A fatalException from spawn is copied and thrown again only after the temporary reference is
// gone; run_joinable then stops accepting. Any other exception, std::bad_alloc included, is
// absorbed here and costs just this connection.
void tcpSocketRendezvouser::PR_serve(Strand* s) {
  bool handed = false;
  bool bug = false;
  korvoORB::fatalException fatal("", 0, "");
  try {
    tcpSocketWorker::spawn(s, pd_rope->pd_factory->connectionServer());
    handed = true;
  } catch (const korvoORB::fatalException& ex) {
    bug = true;
    fatal = ex;
  } catch (...) {
  }
  if (!handed) log(5, "tcpSocketMT Rendezvouser thread cannot spawn a new server thread.\n");
  {
    korvo_mutex_lock guard(pd_rope->pd_lock);
    // Shut down while this thread's reference still keeps the strand alive;
    // then that reference goes, once, whoever else held the strand.
    if (!handed) s->shutdown();
    s->decrRefCount(1);
    // The worker may already have finished, so dropping this reference can be what makes a dying
    // strand idle; the rope's strands are then walked here, under the lock already held.
    if (s->is_idle(1) && s->_strandIsDying()) {
      Strand_iterator collect(pd_rope, 1);
      while (collect()) {
      }
    }
  }
  if (bug) throw fatal;
}

void tcpSocketRendezvouser::PR_drain(bool& die) {
  const int fd = pd_rope->pd_rendezvous;
  for (;;) {
    {
      korvo_mutex_lock guard(pd_rope->pd_lock);
      if (pd_rope->pd_shutdown == tcpSocketIncomingRope::NO_THREAD) return;
    }
    pollfd p{fd, POLLIN, 0};
    // Waits at most a second at a time, so a change to NO_THREAD is noticed even when no
    // connection arrives.
    const int n = ::poll(&p, 1, 1000);
    if (n > 0) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        ::close(c);
        continue;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      die = true;
      // A socket that is shut down stays readable: wait without spinning.
      ::poll(nullptr, 0, 50);
      continue;
    }
    if (n == 0 || errno != EINTR)
      log(15, "tcpSocketMT Rendezvouser thread: waiting on shutdown state to change to NO_THREAD.\n");
  }
}

void* tcpSocketRendezvouser::run_joinable(void*) {
  log(5, "tcpSocketMT Rendezvouser thread: starts.\n");
  const int listening = pd_rope->pd_rendezvous;
  bool die = false;
  while (!die) {
    {
      korvo_mutex_lock guard(pd_rope->pd_lock);
      if (pd_rope->pd_shutdown != tcpSocketIncomingRope::ACCEPTING) break;
    }
    try {
      log(15, "tcpSocketMT Rendezvouser thread: block on accept().\n");
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        // Never the end of the thread: descriptors run short for a while,
        // or the socket was shut down to wake it.
        log(5, "tcpSocketMT Rendezvouser thread: accept fails. Too many file descriptors opened?\n");
        bool accepting;
        {
          korvo_mutex_lock guard(pd_rope->pd_lock);
          accepting = pd_rope->pd_shutdown == tcpSocketIncomingRope::ACCEPTING;
        }
        // No pause once the state has changed: the next pass then leaves the loop at once.
        if (accepting) korvo_thread::sleep(1);
        continue;
      }
      log(15, "tcpSocketMT Rendezvouser thread: unblock from accept().\n");
      Strand* s = nullptr;
      {
        korvo_mutex_lock guard(pd_rope->pd_lock);
        if (pd_rope->pd_shutdown != tcpSocketIncomingRope::ACCEPTING) {
          ::close(fd);
          continue;
        }
        // The strand owns fd from here on, also when its construction fails.
        s = new (std::nothrow) tcpSocketStrand(pd_rope, fd, pd_rope->pd_factory->farewell(), 1);
        // Null means the constructor never ran, so fd must be closed here; a constructor that
        // throws closes it itself.
        if (!s) {
          ::close(fd);
          throw std::bad_alloc();
        }
        // Taken before the lock is released, so the strand stays referenced until PR_serve has
        // dealt with it.
        s->incrRefCount(1);
      }
      log(5, "tcpSocketMT Rendezvouser thread: accept new strand.\n");
      PR_serve(s);
    } catch (const std::bad_alloc&) {
      // A passing shortage: the connection is lost, the endpoint is not.
      log(1, "tcpSocketMT Rendezvouser thread: no memory for a new connection.\n");
      korvo_thread::sleep(1);
    } catch (const korvoORB::fatalException& ex) {
      logBug(ex);
      log(1, "tcpSocketMT Rendezvouser thread will not accept new connection.\n");
      die = true;
    } catch (...) {
      log(1, "######## Unexpected exception caught by tcpSocketMT Rendezvouser\n");
      log(1, "tcpSocketMT Rendezvouser thread will not accept new connection.\n");
      die = true;
    }
  }
  // A plain state change arrives here with die unset and leaves pd_relisten alone. shutdown() does
  // not close the descriptor, so PR_drain can go on polling the same number.
  if (die) {
    ::shutdown(listening, SHUT_RDWR);
    korvo_mutex_lock guard(pd_rope->pd_lock);
    pd_rope->pd_relisten = true;
  }
  PR_drain(die);
  log(5, "tcpSocketMT Rendezvouser thread: exits.\n");
  return nullptr;
}
