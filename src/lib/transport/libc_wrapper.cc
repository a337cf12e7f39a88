/*
 * Recognises dotted IPv4 text and resolves host names into entries that own their storage. A
 * lookup first filters the name, then queries the resolver with a growing scratch buffer, accepts
 * IPv4 results only and hands over a deep copy once that is complete. The accessors read this copy
 * and return neutral values while there is none.
 */
#include "transport/libc_wrapper.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

LibcWrapper::hostent_var::hostent_var() = default;
LibcWrapper::hostent_var::~hostent_var() = default;

const char* LibcWrapper::hostent_var::name() const { return pd_entry ? pd_entry->name.c_str() : ""; }

const std::vector<std::string>& LibcWrapper::hostent_var::aliases() const {
  static const std::vector<std::string> none;
  return pd_entry ? pd_entry->aliases : none;
}

int LibcWrapper::hostent_var::addrtype() const { return pd_entry ? pd_entry->addrtype : 0; }

int LibcWrapper::hostent_var::addrlength() const { return pd_entry ? pd_entry->addrlength : 0; }

// The addresses lie in one flat run of octets: 8 octets with an addrlength of 4 make 2 addresses.
// The length test also guards the division.
std::size_t LibcWrapper::hostent_var::addressCount() const {
  if (!pd_entry || pd_entry->addrlength <= 0) return 0;
  return pd_entry->addresses.size() / static_cast<std::size_t>(pd_entry->addrlength);
}

const CORBA::Octet* LibcWrapper::hostent_var::address(std::size_t i) const {
  // addressCount() is 0 without an entry, so this test also protects the use of pd_entry below.
  if (i >= addressCount()) return nullptr;
  return pd_entry->addresses.data() + i * static_cast<std::size_t>(pd_entry->addrlength);
}

CORBA::Boolean LibcWrapper::isDottedQuad(const char* s) {
  if (!s) return 0;
  const std::size_t len = std::strlen(s);
  if (len < 7 || len > 15 || s[0] < '0' || s[0] > '9') return 0;
  int fields = 0;
  const char* p = s;
  for (;;) {
    int digits = 0;
    int value = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) return 0;
      value = value * 10 + (*p - '0');
      ++p;
    }
    if (digits == 0 || value > 255) return 0;
    ++fields;
    if (*p == '\0') break;
    // A dot after the fourth field is refused here, so "1.2.3.4." fails.
    if (*p != '.' || fields == 4) return 0;
    ++p;
  }
  return fields == 4;
}

namespace {

// Names the resolver could never answer are refused here, so such a name
// costs no query.
bool couldBeHostName(const char* name) {
  if (!name || !*name) return false;
  const std::size_t len = std::strlen(name);
  if (len > 255) return false;
  std::size_t label = 0;
  for (const char* p = name; *p; ++p) {
    if (*p == '.') {
      label = 0;
    } else if (++label > 63) {
      return false;
    }
  }
  return true;
}

// The resolver's scratch space grows up to this bound for hosts with very
// many names or addresses.
constexpr std::size_t kMaxScratch = 1u << 20;

}  // namespace

int LibcWrapper::lookupHost(const char* name, hostent_var& h, int& rc) {
  if (!couldBeHostName(name)) {
    rc = 0;
    return -1;
  }
  std::vector<char> scratch(1024);
  struct hostent entry;
  struct hostent* result = nullptr;
  int herr = 0;
  for (;;) {
    const int e = ::gethostbyname_r(name, &entry, scratch.data(), scratch.size(), &result, &herr);
    if (e == ERANGE && scratch.size() < kMaxScratch) {
      // The resolver's results point into scratch, so after a resize the query has to run again.
      // The size doubles from 1024 up to kMaxScratch; ERANGE at that size counts as a failed
      // lookup.
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (e != 0) result = nullptr;
    break;
  }
  if (!result || result->h_addrtype != AF_INET || result->h_length != 4) {
    rc = 0;
    return -1;
  }

  // The strings and addresses behind result live in scratch, which ends with this call. h is
  // touched only after everything has been copied, so a failure leaves its old entry in place.
  std::unique_ptr<hostent_var::entry> copy(new (std::nothrow) hostent_var::entry);
  if (!copy) {
    rc = 0;
    return -1;
  }
  try {
    copy->name = result->h_name ? result->h_name : "";
    for (char** a = result->h_aliases; a && *a; ++a) copy->aliases.emplace_back(*a);
    copy->addrtype = result->h_addrtype;
    copy->addrlength = result->h_length;
    for (char** a = result->h_addr_list; a && *a; ++a)
      copy->addresses.insert(copy->addresses.end(), reinterpret_cast<const CORBA::Octet*>(*a),
                             reinterpret_cast<const CORBA::Octet*>(*a) + result->h_length);
  } catch (const std::bad_alloc&) {
    rc = 0;
    return -1;
  }
  h.pd_entry = std::move(copy);
  return 0;
}
