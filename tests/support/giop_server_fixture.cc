#include "support/giop_server_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "korvoORB/code_sets.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/object_table.h"
#include "korvoORB/strand.h"
#include "korvoORB/string.h"
#include "korvoORB/sys_except_repo_id.h"
#include "support/proc_stats.h"
#include "support/tcp_plain.h"
#include "support/wide_values.h"
#include "transport/strand_iterator.h"
#include "transport/tcp_socket_endpoint.h"

namespace korvotest {

namespace {

// The size must be given before the string is marshalled, and it is worked out from the end of the
// reply header because the string's alignment depends on where it starts.
void replyString(GIOP_S& s, const CORBA::String_member& value) {
  const CORBA::ULong size = value.NP_alignedSize(GIOP_S::ReplyHeaderSize());
  s.InitialiseReply(GIOP::NO_EXCEPTION, size);
  value >>= s;
  s.ReplyCompleted();
}

}  // namespace

CORBA::Boolean echoServant::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  ++calls;
  if (std::strncmp(op, "echoString", 10) == 0) {
    CORBA::String_member arg;
    arg <<= s;
    s.RequestReceived();
    if (response_expected) replyString(s, arg);
    else s.ReplyCompleted();
    return 1;
  }
  // "wideOnlyNN" (the value alone) and "wideLongNN" (the long 0x11223344,
  // then the value): row NN of wideBoundaryValues(), read, checked and sent
  // back in the same layout; another value: BAD_PARAM.
  if ((std::strncmp(op, "wideOnly", 8) == 0 || std::strncmp(op, "wideLong", 8) == 0) && std::strlen(op) == 10) {
    const std::vector<wideValue> values = wideBoundaryValues();
    const std::size_t row = std::strtoul(op + 8, nullptr, 10);
    const bool afterLong = op[4] == 'L';
    if (row >= values.size()) throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
    const wideValue& v = values[row];
    CORBA::ULong first = 0x11223344;
    if (afterLong) first <<= s;
    const bool same = getWideIsSame(v, s);
    s.RequestReceived();
    if (first != 0x11223344 || !same) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    CORBA::ULong size = GIOP_S::ReplyHeaderSize();
    if (afterLong) size = korvo::giopAlign4(size) + 4;
    size = static_cast<CORBA::ULong>((size + v.alignment() - 1) / v.alignment() * v.alignment() + v.wire(1).size());
    s.InitialiseReply(GIOP::NO_EXCEPTION, size);
    if (afterLong) first >>= s;
    putWide(v, s);
    s.ReplyCompleted();
    return 1;
  }
  if (std::strcmp(op, "note") == 0) {
    CORBA::String_member arg;
    arg <<= s;
    s.RequestReceived();
    {
      std::lock_guard<std::mutex> g(pd_m);
      pd_note = arg.in() ? arg.in() : "";
    }
    s.ReplyCompleted();
    return 1;
  }
  if (std::strcmp(op, "fail") == 0) {
    s.RequestReceived();
    throw CORBA::TRANSIENT(7, CORBA::COMPLETED_NO);
  }
  if (std::strcmp(op, "failStd") == 0) {
    s.RequestReceived();
    throw std::runtime_error("implementation failure");
  }
  if (std::strcmp(op, "hugeReply") == 0) {
    s.RequestReceived();
    s.InitialiseReply(GIOP::NO_EXCEPTION, s.MaxMessageSize() + 13);
    s.ReplyCompleted();
    return 1;
  }
  if (std::strcmp(op, "codeSets") == 0) {
    s.RequestReceived();
    const korvo::transmissionCodeSets sets = s.codeSets();
    char text[40];
    std::snprintf(text, sizeof text, "%08x %08x %d %08x", static_cast<unsigned>(sets.charSet),
                  static_cast<unsigned>(sets.wcharSet), sets.negotiated ? 1 : 0,
                  static_cast<unsigned>(s.wideForm().codeSet));
    CORBA::String_member answer;
    answer = CORBA::string_dup(text);
    replyString(s, answer);
    return 1;
  }
  if (std::strcmp(op, "wait") == 0) {
    s.RequestReceived();
    ++waiting;
    {
      std::unique_lock<std::mutex> g(pd_m);
      pd_cv.wait_for(g, std::chrono::seconds(20), [this] { return pd_released; });
    }
    --waiting;
    CORBA::String_member empty;
    empty = "";
    replyString(s, empty);
    return 1;
  }
  return 0;
}

std::string echoServant::lastNote() {
  std::lock_guard<std::mutex> g(pd_m);
  return pd_note;
}

void echoServant::release() {
  std::lock_guard<std::mutex> g(pd_m);
  pd_released = true;
  pd_cv.notify_all();
}

tcpTestServer::tcpTestServer(const char* host, bool start) {
  ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
  processOutgoingFactory();  // object tables and the TCP profile type
  pd_manager = std::make_unique<tcpTestManager>();
  korvoObjectManager::setRoot(pd_manager.get());
  tcpSocketEndpoint e(host, 0);
  // e goes in with port 0, so the port in use can be read from it only after this call.
  pd_manager->incoming.instantiateIncoming(&e, 1);
  pd_port = e.port();
  pd_host = e.host();
  pd_servant = new echoServant(pd_manager.get());
  korvo::objectIsReady(pd_servant);
  pd_key = keyOf(pd_servant);
  if (start) pd_manager->incoming.startIncoming();
}

tcpTestServer::~tcpTestServer() {
  // Comes first so that calls held in "wait" need not sit out their 20 seconds during shutdown.
  pd_servant->release();
  pd_manager->incoming.stopIncoming();
  pd_manager->incoming.removeIncoming();
  korvo::disposeObject(pd_servant);
  korvoObjectManager::setRoot(nullptr);
  pd_manager.reset();
}

int tcpTestServer::connections() {
  tcpSocketEndpoint e(pd_host.c_str(), pd_port);
  Rope_var r(pd_manager->incoming.findIncoming(&e));
  if (!static_cast<Rope*>(r)) return 0;
  int n = 0;
  Strand_iterator it(r);
  while (it()) ++n;
  return n;
}

giopMessage request(CORBA::ULong id, const Bytes& key, const std::string& op, bool responseExpected,
                    bool littleEndian) {
  giopMessage m(0, littleEndian);
  m.ulong(0).ulong(id).octet(responseExpected ? 1 : 0).ulong(static_cast<std::uint32_t>(key.size())).octets(key);
  m.string(op).ulong(7).octets(cstr("nobody"));
  return m;
}

Bytes cstr(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

Bytes systemExceptionReply(CORBA::ULong id, const std::string& name, CORBA::ULong minor, CORBA::ULong completion) {
  giopMessage m = replyTo(id, GIOP::SYSTEM_EXCEPTION, korvo::myByteOrder != 0);
  m.string("IDL:omg.org/CORBA/" + name + ":1.0").ulong(minor).ulong(completion);
  return m.bytes();
}

Bytes messageError() { return giopMessage(GIOP::MessageError, korvo::myByteOrder != 0).bytes(); }

rawClient::rawClient(CORBA::UShort port) : pd_fd(connectPlain(port)) {}

rawClient::~rawClient() { ::close(pd_fd); }

bool rawClient::send(const Bytes& b) {
  std::size_t done = 0;
  while (done < b.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the test process.
    const ssize_t k = ::send(pd_fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (k <= 0) return false;
    done += static_cast<std::size_t>(k);
  }
  return true;
}

// On false, eof tells the reasons apart: true when the peer ended the connection or recv failed,
// false when the deadline passed. Octets read before that are consumed either way.
bool rawClient::readExactly(std::uint8_t* p, std::size_t n, std::chrono::steady_clock::time_point deadline,
                            bool& eof) {
  eof = false;
  while (n > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{pd_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    // MSG_DONTWAIT keeps a false wake-up from poll from blocking past the deadline.
    const ssize_t k = ::recv(pd_fd, p, n, MSG_DONTWAIT);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) {
      eof = true;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::optional<Bytes> rawClient::message(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  Bytes m(12);
  bool eof;
  if (!readExactly(m.data(), 12, deadline, eof)) return std::nullopt;
  std::uint32_t size = 0;
  // Octet 6 is the byte order flag, octets 8 to 11 the size. For 36, little-endian hex 24 00 00 00
  // has its lowest octet in m[8], big-endian 00 00 00 24 in m[11].
  for (int i = 0; i < 4; ++i) size |= std::uint32_t(m[8 + (m[6] ? i : 3 - i)]) << (8 * i);
  if (size > (1u << 24)) return std::nullopt;
  m.resize(12 + size);
  if (!readExactly(m.data() + 12, size, deadline, eof)) return std::nullopt;
  return m;
}

bool rawClient::closed(std::chrono::milliseconds bound, bool closeOk) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::uint8_t c[12];
  bool eof;
  if (closeOk) {
    if (readExactly(c, 12, deadline, eof)) {
      if (c[7] != GIOP::CloseConnection) return false;
    } else if (!eof) {
      return false;
    } else {
      return true;
    }
  }
  // Another octet means the server is still sending and a timeout means the connection is still
  // open; only an end gives true.
  return !readExactly(c, 1, deadline, eof) && eof;
}

bool rawClient::silent(std::chrono::milliseconds bound) {
  pollfd pfd{pd_fd, POLLIN, 0};
  return ::poll(&pfd, 1, static_cast<int>(bound.count())) == 0;
}

int threadCount() { return procEntries("/proc/self/task"); }

int settledThreadCount() {
  // A thread that has just been joined can still be listed for a moment.
  int last = threadCount();
  // Five samples in a row equal to the one before end the loop: 9, 8 and then five more 8s give 8.
  // After 500 rounds the latest count is returned even if it still moves.
  for (int steady = 0, round = 0; steady < 5 && round < 500; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int now = threadCount();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return last;
}

bool threadsDownTo(int n, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (threadCount() > n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace korvotest
