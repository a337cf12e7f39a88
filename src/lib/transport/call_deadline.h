// The deadline of the remote invocation running on the calling thread, which
// the TCP strands' blocking calls (connect, send, receive) honour. The
// invocation loop sets it for its duration and puts the previous value back
// at its end; threads that set none (server workers, scavengers) block as
// before. Deadlines are steady-clock milliseconds, 0 meaning none.
// Thread-local state: no lock.
#ifndef KORVO_TRANSPORT_CALL_DEADLINE_H
#define KORVO_TRANSPORT_CALL_DEADLINE_H

namespace korvo {

class callDeadline {
 public:
  // The steady clock in milliseconds (never 0).
  static long long now();
  // The thread's deadline, 0 for none; set replaces it.
  static long long current();
  static void set(long long at);

  static bool active() { return current() != 0; }
  // Milliseconds left (0 once passed) for a poll; -1 without a deadline.
  static int msLeft();
};

}  // namespace korvo

#endif  // KORVO_TRANSPORT_CALL_DEADLINE_H
