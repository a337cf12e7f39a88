#include "typed/typecode/tc_recursion.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "korvoORB/exceptions.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_member_index.h"
#include "typed/typecode/tc_writer.h"
#include "typed/typecode/typed_nesting.h"

namespace korvo {

const tcRecursion::Target* tcRecursion::find(CORBA::Long at) const {
  auto it = std::lower_bound(targets.begin(), targets.end(), at,
                             [](const Target& t, CORBA::Long a) { return t.at < a; });
  return it != targets.end() && it->at == at ? &*it : nullptr;
}

bool tcRecursion::leaves(CORBA::Long from, CORBA::Long to) const {
  for (const Link& l : links) {
    const CORBA::Long at = static_cast<CORBA::Long>(l.at);
    if (at >= from && at < to && l.target < from) return true;
  }
  return false;
}

bool tcMayRecurse(const CORBA::Octet* octets, CORBA::ULong len) {
  for (CORBA::ULong i = 4; i + 4 <= len; i += 4) {
    const CORBA::Octet* w = octets + i;
    if (w[1] != 0xff || w[2] != 0xff) continue;
    // 0xffffffff in either byte order, 0xfffffffe in either.
    if ((w[0] == 0xff && w[3] >= 0xfe) || (w[0] == 0xfe && w[3] == 0xff)) return true;
  }
  return false;
}

void tcPutPlaceholder(CORBA::ULong level, const char* repoId, MemBufferedStream& s) {
  MemBufferedStream params;
  tcBeginParams(params);
  level >>= params;
  tcPutString(repoId, params);
  tcPlaceholderKind >>= s;
  const CORBA::ULong len = params.alreadyWritten();
  len >>= s;
  s.put_char_array(static_cast<const CORBA::Char*>(params.startofstream()), static_cast<int>(len));
}

namespace {

// Writes TypeCodes afresh; see tcRewrite. Positions written are counted
// from the start of the outermost encapsulation (the outermost TypeCode's
// kind at tcWholeTypeCode), so that an indirection's offset can be written
// as the octets are laid out: a nested encapsulation is built in its own
// stream (its alignment counted from its own start, as CDR wants) and then
// lands right after its length, so where it will lie is known before it is
// written.
class tcRewriter {
 public:
  explicit tcRewriter(bool expandAliases) : pd_expand(expandAliases) {}

  CORBA::TypeCode_ptr run(tcRef r) {
    // Outer aliases stripped stand for the TypeCode that replaces them.
    while (pd_expand && r.kind == CORBA::tk_alias) {
      pd_open.push_back(Open{r.at, tcWholeTypeCode, r.kind, nullptr});
      r = r.aliased();
    }
    MemBufferedStream params(r.encLen + 64);
    CORBA::ULong bound = r.bound;
    if (tcIsComplex(r.kind)) {
      pd_open.push_back(Open{r.at, tcWholeTypeCode, r.kind, idOf(r)});
      tcBeginParams(params);
      body(r, params, 0);
    }
    auto tc = std::make_unique<CORBA::TypeCode>(CORBA::tk_null);
    tcAccess::assign(*tc, r.kind, bound, static_cast<const CORBA::Octet*>(params.startofstream()),
                     params.alreadyWritten(), true);
    return tc.release();
  }

 private:
  // A TypeCode being written: where it was read, where it is written.
  struct Open {
    CORBA::Long src;
    CORBA::Long out;
    CORBA::ULong kind;
    const char* id;  // structs and unions, which placeholders name
  };

  static const char* idOf(const tcRef& r) {
    if (r.kind != CORBA::tk_struct && r.kind != CORBA::tk_union) return nullptr;
    tcCursor c = r.cur;
    return c.getString();
  }

  static void putIndirection(CORBA::Long target, MemBufferedStream& s, CORBA::Long origin) {
    tcIndirectionKind >>= s;
    const CORBA::Long field = origin + static_cast<CORBA::Long>(s.alreadyWritten());
    static_cast<CORBA::Long>(target - field) >>= s;
  }

  const Open* openAt(CORBA::Long src) const {
    for (auto it = pd_open.rbegin(); it != pd_open.rend(); ++it) {
      if (it->src == src) return &*it;
    }
    return nullptr;
  }

  // The struct or union a placeholder names: by id, the innermost with
  // that id; by level n, the n-th struct or union from the inside.
  const Open* answer(CORBA::ULong level, const char* id) const {
    CORBA::ULong n = 0;
    for (auto it = pd_open.rbegin(); it != pd_open.rend(); ++it) {
      if (it->kind != CORBA::tk_struct && it->kind != CORBA::tk_union) continue;
      ++n;
      if (level == 0 ? std::strcmp(it->id, id) == 0 : n == level) return &*it;
    }
    return nullptr;
  }

  // The TypeCode in wire form at c (which moves past it), written to s.
  void wire(tcCursor& c, MemBufferedStream& s, CORBA::Long origin) {
    c.align(4);
    tcCursor peek = c;
    if (peek.getULong() == tcPlaceholderKind) {
      c = peek;
      const tcCursor::Saved saved = c.enter();
      const CORBA::ULong level = c.getULong();
      const char* id = c.getString();
      c.leave(saved);
      s.align_and_put_bytes(ALIGN_4, 0);
      if (const Open* o = answer(level, id)) {
        putIndirection(o->out, s, origin);
      } else {
        tcPutPlaceholder(level, id, s);
      }
      return;
    }
    const tcRef r = tcRef::fromWire(c);
    if (r.viaIndirection) {
      if (const Open* o = openAt(r.at)) {
        putIndirection(o->out, s, origin);
        return;
      }
    }
    write(r, s, origin);
  }

  // r written to s, kind first.
  void write(tcRef r, MemBufferedStream& s, CORBA::Long origin) {
    typedNestingGuard level;
    s.align_and_put_bytes(ALIGN_4, 0);
    const CORBA::Long out = origin + static_cast<CORBA::Long>(s.alreadyWritten());
    if (pd_expand && r.kind == CORBA::tk_alias) {
      pd_open.push_back(Open{r.at, out, r.kind, nullptr});
      write(r.aliased(), s, origin);
      pd_open.pop_back();
      return;
    }
    r.kind >>= s;
    if (tcIsStringKind(r.kind)) {
      r.bound >>= s;
      return;
    }
    if (r.kind == CORBA::tk_fixed) {
      tcFixedDigits(r.bound) >>= s;
      tcFixedScale(r.bound) >>= s;
      return;
    }
    if (!tcIsComplex(r.kind)) return;
    pd_open.push_back(Open{r.at, out, r.kind, idOf(r)});
    MemBufferedStream params(r.encLen + 16);
    tcBeginParams(params);
    // The encapsulation lands after the length, 8 past the kind.
    body(r, params, out + 8);
    pd_open.pop_back();
    const CORBA::ULong len = params.alreadyWritten();
    len >>= s;
    s.put_char_array(static_cast<const CORBA::Char*>(params.startofstream()), static_cast<int>(len));
  }

  // The parameters of r, after the byte-order octet.
  void body(const tcRef& r, MemBufferedStream& s, CORBA::Long origin) {
    tcCursor c = r.cur;
    switch (r.kind) {
      case CORBA::tk_objref:
        tcPutString(c.getString(), s);
        tcPutString(c.getString(), s);
        break;
      case CORBA::tk_struct:
      case CORBA::tk_except: {
        tcPutString(c.getString(), s);
        tcPutString(c.getString(), s);
        const CORBA::ULong n = tcGetCount(c, 9);
        n >>= s;
        for (CORBA::ULong i = 0; i < n; ++i) {
          tcPutString(c.getString(), s);
          wire(c, s, origin);
        }
        break;
      }
      case CORBA::tk_union: {
        tcPutString(c.getString(), s);
        tcPutString(c.getString(), s);
        c.align(4);
        const CORBA::ULong discKind = tcExpandedKind(c);
        // The discriminator as it was, aliases included.
        const bool expand = pd_expand;
        pd_expand = false;
        wire(c, s, origin);
        pd_expand = expand;
        tcGetDefaultIndex(c) >>= s;
        const CORBA::ULong n = tcGetCount(c, 9);
        n >>= s;
        for (CORBA::ULong i = 0; i < n; ++i) {
          tcPutLabel(tcLabelWidth(discKind), c.getLabel(discKind), s);
          tcPutString(c.getString(), s);
          wire(c, s, origin);
        }
        break;
      }
      case CORBA::tk_enum: {
        tcPutString(c.getString(), s);
        tcPutString(c.getString(), s);
        const CORBA::ULong n = tcGetCount(c, 5);
        n >>= s;
        for (CORBA::ULong i = 0; i < n; ++i) tcPutString(c.getString(), s);
        break;
      }
      case CORBA::tk_sequence:
      case CORBA::tk_array:
        wire(c, s, origin);
        c.getULong() >>= s;
        break;
      case CORBA::tk_alias:
        tcPutString(c.getString(), s);
        tcPutString(c.getString(), s);
        wire(c, s, origin);
        break;
      default:
        throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
    }
  }

  bool pd_expand;
  std::vector<Open> pd_open;
};

}  // namespace

CORBA::TypeCode_ptr tcRewrite(const tcRef& r, bool expandAliases) { return tcRewriter(expandAliases).run(r); }

}  // namespace korvo
