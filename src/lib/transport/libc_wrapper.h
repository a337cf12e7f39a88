// LibcWrapper: the host-name utilities of the TCP transport. The lookup uses
// the platform's re-entrant resolver, so lookups need no process-wide lock;
// a hostent_var is a value owned by one thread at a time. The header keeps
// the platform's netdb and socket types out: the host entry is copied into
// plain members.
#ifndef KORVO_TRANSPORT_LIBC_WRAPPER_H
#define KORVO_TRANSPORT_LIBC_WRAPPER_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/basetypes.h"

class LibcWrapper {
 public:
  // A deep copy of one host entry. A new lookup replaces what it held.
  class hostent_var {
   public:
    hostent_var();
    ~hostent_var();
    hostent_var(const hostent_var&) = delete;
    hostent_var& operator=(const hostent_var&) = delete;

    // Whether it holds an entry (false before the first successful lookup).
    bool valid() const { return static_cast<bool>(pd_entry); }
    // The official name; "" when empty.
    const char* name() const;
    // The alias names, in the platform's order.
    const std::vector<std::string>& aliases() const;
    // The platform's address family value and the length of each address.
    int addrtype() const;
    int addrlength() const;
    std::size_t addressCount() const;
    // Address i, addrlength() octets in network byte order; null past the end.
    const CORBA::Octet* address(std::size_t i) const;

   private:
    friend class LibcWrapper;
    struct entry {
      std::string name;
      std::vector<std::string> aliases;
      int addrtype = 0;
      int addrlength = 0;
      std::vector<CORBA::Octet> addresses;  // addrlength octets each
    };
    std::unique_ptr<entry> pd_entry;
  };

  // Seven to fifteen characters, a leading digit, exactly four dot-separated
  // fields of one to three decimal digits, each below 256.
  static CORBA::Boolean isDottedQuad(const char* s);

  // Looks name up (IPv4) and copies the entry into h: 0 on success. On
  // failure sets rc to 0 and returns -1, h unchanged. A null or empty name,
  // or one that cannot be a host name (longer than 255 characters, or with a
  // dot-separated label longer than 63), fails without asking the platform.
  static int lookupHost(const char* name, hostent_var& h, int& rc);
};

#endif  // KORVO_TRANSPORT_LIBC_WRAPPER_H
