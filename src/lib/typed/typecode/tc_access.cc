/*
 * Views a TypeCode, whole or nested in another's octets, as a tcRef that reads in place, and
 * copies such a view into a new TypeCode on request. fromWire() does the decoding: it reads the
 * kind, records where the parameters lie, moves the caller's cursor past them and hands
 * indirections to target(). Alias stripping and tcFromWire() build on it.
 */
#include "typed/typecode/tc_access.h"

#include <memory>

#include "korvoORB/exceptions.h"
#include "typed/typecode/typed_nesting.h"

namespace korvo {

namespace {
[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }
}  // namespace

tcRef tcRef::of(const CORBA::TypeCode& tc) {
  tcRef r;
  r.kind = tc.kind();
  r.bound = tcAccess::bound(tc);
  r.cur = tcAccess::cursor(tc);
  if (tcIsComplex(r.kind)) {
    r.encStart = 0;
    r.encLen = r.cur.end();
    r.cur.begin();
  }
  return r;
}

tcRef tcRef::target(const tcCursor& c, CORBA::Long at) {
  tcRef r;
  tcCursor t = c.follow(at, r.kind);
  r.at = at;
  r.viaIndirection = true;
  r.cur = t;
  if (at == tcWholeTypeCode) {
    r.encStart = 0;
    r.encLen = t.end();
    r.cur.begin();
  } else {
    r.cur.enter();
    r.encStart = r.cur.start();
    r.encLen = r.cur.end() - r.encStart;
  }
  return r;
}

tcRef tcRef::fromWire(tcCursor& c) {
  tcRef r;
  r.kind = c.getKind();
  // getKind() has just consumed 4 octets, so a kind that ends at offset 12 is recorded at 8.
  r.at = static_cast<CORBA::Long>(c.offset()) - 4;
  if (tcIsComplex(r.kind)) {
    r.cur = c;
    r.cur.enter();
    r.encStart = r.cur.start();
    r.encLen = r.cur.end() - r.encStart;
    c.seek(r.cur.end());
  } else if (tcIsStringKind(r.kind)) {
    r.bound = c.getULong();
  } else if (r.kind == CORBA::tk_fixed) {
    const CORBA::UShort digits = c.getUShort();
    r.bound = tcFixedBound(digits, static_cast<CORBA::Short>(c.getUShort()));
  } else if (r.kind == tcIndirectionKind) {
    // The offset counts from its own field, so the position is taken before getLong() moves c: a
    // field at 40 holding -36 leads to 4.
    const CORBA::Long field = static_cast<CORBA::Long>(c.offset());
    r = target(c, field + c.getLong());
  }
  // One object returned on every path, so that it is built in place.
  return r;
}

tcRef tcRef::aliased() const {
  tcCursor c = cur;
  c.getString();
  c.getString();
  return fromWire(c);
}

tcRef tcRef::expanded() const {
  tcRef r = *this;
  for (unsigned int level = 0; r.kind == CORBA::tk_alias; ++level) {
    // An indirection may lead an alias back to itself; the limit ends such a chain.
    if (level >= typedNestingLimit) badTypeCode();
    r = r.aliased();
  }
  return r;
}

CORBA::TypeCode_ptr tcRef::toTypeCode() const {
  const tcRecursion* rec = cur.recursion();
  if (rec && tcIsComplex(kind) && rec->leaves(at, static_cast<CORBA::Long>(encStart + encLen))) {
    return tcRewrite(*this, false);
  }
  // The unique_ptr frees the object if assign() throws; release() then passes ownership to the
  // caller.
  auto tc = std::make_unique<CORBA::TypeCode>(CORBA::tk_null);
  tcAccess::assign(*tc, kind, bound, cur.base() + encStart, encLen, rec != nullptr);
  return tc.release();
}

CORBA::ULong tcWireEnd(tcCursor c) {
  c.skipTypeCode();
  return c.offset();
}

CORBA::TypeCode_ptr tcFromWire(tcCursor& c) { return tcRef::fromWire(c).toTypeCode(); }

}  // namespace korvo
