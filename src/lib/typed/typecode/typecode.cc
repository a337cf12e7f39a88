// Construction, copying, marshalling and the life cycle of TypeCodes, the
// nil TypeCode, the holders and the predefined constants.
#include "korvoORB/typecode.h"

#include <cstring>
#include <memory>

#include "korvoORB/fixed.h"
#include "korvoORB/log.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/tunables.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_member_index.h"
#include "typed/typecode/tc_recursion.h"
#include "typed/typecode/tc_validate.h"
#include "typed/typecode/tc_writer.h"
#include "typed/typecode/typed_nesting.h"

namespace CORBA {

namespace {

// Releases the member types of a table handed over, in every outcome.
template <class M>
class memberTypesReleaser {
 public:
  // A null table counts as empty, so the destructor does not index it even when the caller gave a
  // count.
  memberTypesReleaser(M* members, ULong count) : pd_members(members), pd_count(members ? count : 0) {}
  ~memberTypesReleaser() {
    for (ULong i = 0; i < pd_count; ++i) release(pd_members[i].type);
  }
  memberTypesReleaser(const memberTypesReleaser&) = delete;
  memberTypesReleaser& operator=(const memberTypesReleaser&) = delete;

 private:
  M* pd_members;
  ULong pd_count;
};

}  // namespace

TypeCode::BadKind::~BadKind() = default;
TypeCode::Bounds::~Bounds() = default;

// The bound is kept for string kinds alone; for any other kind it is dropped to 0.
TypeCode::TypeCode(TCKind kind, ULong bound)
    : pd_kind(kind), pd_bound(korvo::tcIsStringKind(kind) ? bound : 0), pd_params(), pd_index(nullptr) {}

// A fixed type has no encapsulation: digits and scale are packed into pd_bound, and tcFixedDigits
// and tcFixedScale take them apart again.
TypeCode::TypeCode(UShort digits, Short scale)
    : pd_kind(tk_fixed), pd_bound(korvo::tcFixedBound(digits, scale)), pd_params(), pd_index(nullptr) {
  if (!Fixed::NP_validType(digits, scale)) throw BAD_PARAM(0, COMPLETED_NO);
}

// The kind is the same as that of an ordinary tk_null TypeCode; what tells the nil one apart is
// its override of NP_is_nil.
TypeCode::TypeCode(NilTag) : pd_kind(tk_null), pd_bound(0), pd_params(), pd_index(nullptr) {}

TypeCode::TypeCode(const char* repoId, const char* name)
    : pd_kind(tk_objref), pd_bound(0), pd_params(), pd_index(nullptr) {
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
}

TypeCode::TypeCode(const char* repoId, const char* name, const TypeCode& aliased)
    : pd_kind(tk_alias), pd_bound(0), pd_params(), pd_index(nullptr) {
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
  // Only a nested TypeCode that has a recursion table makes PR_finish necessary. An alias cannot
  // answer a placeholder, so one inside it stays until an enclosing struct or union is built.
  if (korvo::tcPutTypeCode(&aliased, pd_params)) PR_finish(true);
}

TypeCode::TypeCode(TCKind kind, ULong bound, const TypeCode& element)
    : pd_kind(kind), pd_bound(0), pd_params(), pd_index(nullptr) {
  if (kind != tk_sequence && kind != tk_array) throw BAD_PARAM(0, COMPLETED_NO);
  korvo::tcBeginParams(pd_params);
  // The result is kept until the bound is written, because PR_finish checks the encapsulation as a
  // whole.
  const bool recursive = korvo::tcPutTypeCode(&element, pd_params);
  bound >>= pd_params;
  if (recursive) PR_finish(true);
}

TypeCode::TypeCode(TCKind kind, const char* repoId, const char* name, const StructMemberSeq& members)
    : pd_kind(kind), pd_bound(0), pd_params(), pd_index(nullptr) {
  if (kind != tk_struct && kind != tk_except) throw BAD_PARAM(0, COMPLETED_NO);
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
  members.length() >>= pd_params;
  bool recursive = false;
  for (ULong i = 0; i < members.length(); ++i) {
    korvo::tcPutString(members[i].name, pd_params);
    // The call stands left of the ||, so it runs for every member. The other way round, the first
    // recursive member would stop the later types from being written.
    recursive = korvo::tcPutTypeCode(members[i].type, pd_params) || recursive;
  }
  if (recursive) PR_finish(true);
}

TypeCode::TypeCode(TCKind kind, const char* repoId, const char* name, PR_structMember* members, ULong count)
    : pd_kind(kind), pd_bound(0), pd_params(), pd_index(nullptr) {
  // Set up before the checks, so the member types are released even when one of them throws. The
  // array itself and the names are not freed here.
  memberTypesReleaser<PR_structMember> handedOver(members, count);
  if (kind != tk_struct && kind != tk_except) throw BAD_PARAM(0, COMPLETED_NO);
  if (!members && count) throw BAD_PARAM(0, COMPLETED_NO);
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
  count >>= pd_params;
  bool recursive = false;
  for (ULong i = 0; i < count; ++i) {
    korvo::tcPutString(members[i].name, pd_params);
    recursive = korvo::tcPutTypeCode(members[i].type, pd_params) || recursive;
  }
  if (recursive) PR_finish(true);
}

TypeCode::TypeCode(const char* repoId, const char* name, const EnumMemberSeq& members)
    : pd_kind(tk_enum), pd_bound(0), pd_params(), pd_index(nullptr) {
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
  members.length() >>= pd_params;
  // Enumerators are plain strings with no TypeCode among them, so no recursion can arise and
  // PR_finish is not called.
  for (ULong i = 0; i < members.length(); ++i) korvo::tcPutString(members[i], pd_params);
}

TypeCode::TypeCode(const char* repoId, const char* name, char** members, ULong count)
    : pd_kind(tk_enum), pd_bound(0), pd_params(), pd_index(nullptr) {
  if (!members && count) throw BAD_PARAM(0, COMPLETED_NO);
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
  count >>= pd_params;
  for (ULong i = 0; i < count; ++i) korvo::tcPutString(members[i], pd_params);
}

TypeCode::TypeCode(const char* repoId, const char* name, const TypeCode& discriminator, PR_unionMember* members,
                   ULong count, Long defaultIndex)
    : pd_kind(tk_union), pd_bound(0), pd_params(), pd_index(nullptr) {
  memberTypesReleaser<PR_unionMember> handedOver(members, count);
  if (!members && count) throw BAD_PARAM(0, COMPLETED_NO);
  // A negative index means there is no default member; with a count of 3 the others allowed are 0
  // to 2.
  if (defaultIndex >= 0 && static_cast<ULong>(defaultIndex) >= count) throw BAD_PARAM(0, COMPLETED_NO);
  if (is_nil(const_cast<TypeCode*>(&discriminator))) throw BAD_TYPECODE(0, COMPLETED_NO);
  // The label width comes from the kind behind any aliases, while the discriminator itself is
  // written below with its aliases kept.
  const ULong width = korvo::tcLabelWidth(korvo::tcRef::of(discriminator).expanded().kind);
  if (width == 0) throw BAD_PARAM(0, COMPLETED_NO);
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
  korvo::tcPutTypeCode(&discriminator, pd_params);
  defaultIndex >>= pd_params;
  count >>= pd_params;
  bool recursive = false;
  for (ULong i = 0; i < count; ++i) {
    // The default member has no label of its own, so 0 is written whatever the caller put there.
    // With defaultIndex 2, the third member gets 0; with -1, no member matches.
    korvo::tcPutLabel(width, static_cast<Long>(i) == defaultIndex ? 0 : members[i].label, pd_params);
    korvo::tcPutString(members[i].name, pd_params);
    recursive = korvo::tcPutTypeCode(members[i].type, pd_params) || recursive;
  }
  if (recursive) PR_finish(true);
}

namespace {
// Each TypeCode owns its table outright. The positions in it count from the start of the octets,
// so a copy fits copied octets unchanged.
std::unique_ptr<korvo::tcRecursion> copyOf(const std::unique_ptr<korvo::tcRecursion>& rec) {
  return rec ? std::make_unique<korvo::tcRecursion>(*rec) : nullptr;
}
}  // namespace

// The octets and the recursion table are copied but the member index is not: the copy builds its
// own when first asked.
TypeCode::TypeCode(const TypeCode& tc)
    : pd_kind(tc.pd_kind),
      pd_bound(tc.pd_bound),
      pd_params(tc.pd_params, 0),
      pd_index(nullptr),
      pd_recursion(copyOf(tc.pd_recursion)) {
  pd_params.rewind_in_mkr();
}

TypeCode& TypeCode::operator=(const TypeCode& tc) {
  if (&tc == this) return *this;
  // The one nil TypeCode is shared: it never changes.
  if (NP_is_nil()) throw BAD_OPERATION(0, COMPLETED_NO);
  // The index was built from the old octets and must go before they are replaced.
  PR_dropIndex();
  pd_kind = tc.pd_kind;
  pd_bound = tc.pd_bound;
  pd_params = tc.pd_params;
  pd_params.rewind_in_mkr();
  pd_recursion = copyOf(tc.pd_recursion);
  return *this;
}

TypeCode::~TypeCode() { PR_dropIndex(); }

Boolean TypeCode::NP_is_nil() const { return 0; }

void TypeCode::PR_requireKind(std::initializer_list<TCKind> kinds) const {
  for (TCKind k : kinds) {
    if (k == pd_kind) return;
  }
  throw BadKind();
}

// Builds the member index on first use, without a lock. Several threads may build one at once, but
// a single compare-and-swap decides which is published, and that one stays until PR_dropIndex
// deletes it.
const korvo::tcMemberIndex& TypeCode::PR_index() const {
  korvo::tcMemberIndex* index = pd_index.load(std::memory_order_acquire);
  if (index) return *index;
  auto built = std::make_unique<korvo::tcMemberIndex>(pd_kind, korvo::tcAccess::cursor(*this));
  korvo::tcMemberIndex* expected = nullptr;
  // On success pd_index owns the index, hence the release(). On failure expected holds the
  // winner's pointer, read with acquire ordering, so its contents are visible here.
  if (pd_index.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel)) return *built.release();
  // Another thread published its index first; this one is dropped.
  return *expected;
}

void TypeCode::PR_dropIndex() { delete pd_index.exchange(nullptr, std::memory_order_acq_rel); }

// Rebuilds the recursion table once the octets are complete. With resolve set, a struct or union
// also turns the placeholders that name it into indirections. tcAccess::assign passes false: it is
// what tcRewrite ends in, and resolving there would call tcRewrite again for as long as a
// placeholder stayed unanswered.
void TypeCode::PR_finish(bool resolve) {
  pd_recursion.reset();
  if (!korvo::tcIsComplex(pd_kind)) return;
  // The scan can hit a word that is no indirection, such as a union's default index of -1. That
  // costs only the check below, which then returns null.
  if (!korvo::tcMayRecurse(static_cast<const Octet*>(pd_params.startofstream()), pd_params.alreadyWritten())) return;
  pd_recursion = korvo::tcValidate(*this, true);
  if (!resolve || !pd_recursion || !pd_recursion->unresolved) return;
  // Placeholders name structs and unions only. Any other kind keeps them, marked unresolved, for
  // an enclosing TypeCode to answer.
  if (pd_kind != tk_struct && pd_kind != tk_union) return;
  // Written afresh, with the placeholders that name this TypeCode pointing
  // back to it.
  std::unique_ptr<TypeCode> done(korvo::tcRewrite(korvo::tcRef::of(*this), false));
  PR_dropIndex();
  // Octets and table are taken over together, since the positions in the new table hold for the
  // rewritten octets alone. A placeholder that names a struct further out is still there, and the
  // table still says unresolved.
  pd_params = done->pd_params;
  pd_params.rewind_in_mkr();
  pd_recursion = std::move(done->pd_recursion);
}

TypeCode_ptr TypeCode::NP_recursiveTc(const char* repoId) {
  auto tc = std::make_unique<TypeCode>(tk_null);
  korvo::tcBeginParams(tc->pd_params);
  ULong(0) >>= tc->pd_params;
  korvo::tcPutString(repoId, tc->pd_params);
  // The table is made by hand; PR_finish would begin by resetting it. The placeholder flag is what
  // makes PR_marshal write these parameters under tcPlaceholderKind.
  tc->pd_recursion = std::make_unique<korvo::tcRecursion>();
  tc->pd_recursion->placeholder = true;
  tc->pd_recursion->unresolved = true;
  return tc.release();
}

TypeCode_ptr TypeCode::NP_recursiveSequenceTc(ULong bound, ULong offset) {
  // Level 0 in a placeholder means a search by id, so it cannot serve as a nesting depth. Offset 1
  // names the innermost struct or union around the sequence.
  if (offset == 0) throw BAD_PARAM(0, COMPLETED_NO);
  auto tc = std::make_unique<TypeCode>(tk_sequence);
  korvo::tcBeginParams(tc->pd_params);
  korvo::tcPutPlaceholder(offset, "", tc->pd_params);
  bound >>= tc->pd_params;
  // Called with false because a sequence cannot answer its own placeholder; this only records it
  // as unresolved.
  tc->PR_finish(false);
  return tc.release();
}

// Writes the kind and then what it calls for: a bound, digits and scale, or a length and the
// encapsulation. A TypeCode that merely contains placeholders takes the ordinary path when nested,
// and they go along inside its octets.
template <class S>
void TypeCode::PR_marshal(S& s, bool nested) const {
  if (NP_is_nil()) throw BAD_TYPECODE(0, COMPLETED_NO);
  if (pd_recursion && pd_recursion->unresolved) {
    // Placeholders travel only inside the TypeCodes being built here.
    if (!nested) throw BAD_TYPECODE(0, COMPLETED_NO);
    if (pd_recursion->placeholder) {
      korvo::tcPlaceholderKind >>= s;
      const ULong len = pd_params.alreadyWritten();
      len >>= s;
      s.put_char_array(static_cast<const Char*>(pd_params.startofstream()), static_cast<int>(len));
      return;
    }
  }
  static_cast<ULong>(pd_kind) >>= s;
  if (korvo::tcIsStringKind(pd_kind)) {
    pd_bound >>= s;
  } else if (pd_kind == tk_fixed) {
    korvo::tcFixedDigits(pd_bound) >>= s;
    korvo::tcFixedScale(pd_bound) >>= s;
  } else if (korvo::tcIsComplex(pd_kind)) {
    const ULong len = pd_params.alreadyWritten();
    len >>= s;
    // The octets go out as they are, even if their byte order differs from that of s: their first
    // octet tells the reader which order they use.
    s.put_char_array(static_cast<const Char*>(pd_params.startofstream()), static_cast<int>(len));
  }
}

// Replaces this TypeCode by the one read from s. An unknown kind is refused before anything here
// has changed.
template <class S>
void TypeCode::PR_unmarshal(S& s) {
  if (NP_is_nil()) throw BAD_OPERATION(0, COMPLETED_NO);
  ULong kind;
  kind <<= s;
  if (!korvo::tcIsKnownKind(kind)) {
    // An indirection here has no enclosing TypeCode to point back to. Those inside an
    // encapsulation are dealt with by tcValidate.
    if (kind == korvo::tcIndirectionKind) {
      if (korvoORB::traceLevel >= 10) {
        korvoORB::log << "\nIndirection TypeCodes not yet handled.\n";
        korvoORB::log.flush();
      }
      // The offset belongs to the wire form: consume it, so that what follows
      // in the stream stays readable for whoever handles the refusal.
      if (!s.overrun(4)) {
        Long offset;
        offset <<= s;
      }
    }
    throw BAD_TYPECODE(0, COMPLETED_NO);
  }
  PR_dropIndex();
  pd_recursion.reset();
  pd_kind = static_cast<TCKind>(kind);
  pd_bound = 0;
  pd_params.rewind_inout_mkr();
  if (korvo::tcIsStringKind(kind)) {
    pd_bound <<= s;
    return;
  }
  if (kind == tk_fixed) {
    UShort digits;
    Short scale;
    digits <<= s;
    scale <<= s;
    pd_bound = korvo::tcFixedBound(digits, scale);
    if (!Fixed::NP_validType(digits, scale)) {
      // Digits and scale have already been stored, so the TypeCode is blanked before the throw.
      pd_kind = tk_null;
      pd_bound = 0;
      throw BAD_TYPECODE(0, COMPLETED_NO);
    }
    return;
  }
  if (!korvo::tcIsComplex(kind)) return;
  ULong len;
  len <<= s;
  // Checked before setSize, so that a false length does not become an allocation.
  if (s.overrun(len)) _CORBA_marshal_error();
  void* octets = pd_params.setSize(len);
  s.get_char_array(static_cast<Char*>(octets), static_cast<int>(len));
  // An empty encapsulation lacks even its byte-order octet; the value 2 makes it fail the test
  // below.
  const Octet flag = len ? *static_cast<const Octet*>(octets) : 2;
  try {
    if (flag > 1) _CORBA_marshal_error();
    pd_params.byteOrder(flag);
    // Called without leave for placeholders, which are not accepted from a stream. The byte order
    // is set first because the check reads numbers from these octets.
    pd_recursion = korvo::tcValidate(*this);
  } catch (const SystemException&) {
    // Nothing malformed is kept: the TypeCode is a blank tk_null again.
    pd_kind = tk_null;
    pd_params.rewind_inout_mkr();
    pd_recursion.reset();
    throw;
  }
}

void TypeCode::operator>>=(NetBufferedStream& s) const { PR_marshal(s); }
}  // namespace CORBA

// The route by which tcPutTypeCode embeds one TypeCode in another. Passing true lets placeholders
// through, and the result tells the caller whether its own octets now need PR_finish.
bool korvo::tcAccess::putNested(const CORBA::TypeCode& tc, MemBufferedStream& s) {
  tc.PR_marshal(s, true);
  return tc.pd_recursion != nullptr;
}

namespace CORBA {
void TypeCode::operator>>=(MemBufferedStream& s) const { PR_marshal(s); }
void TypeCode::operator<<=(NetBufferedStream& s) { PR_unmarshal(s); }
void TypeCode::operator<<=(MemBufferedStream& s) { PR_unmarshal(s); }

// Returns the offset at which the TypeCode ends, not its size. From offset 2 the kind ends at 8
// and the length at 12, so 20 octets of parameters give 32.
ULong TypeCode::NP_alignedSize(ULong initialoffset) const {
  ULong a = korvo::aligned_size_step(initialoffset, korvo::ALIGN_4, 4);
  if (korvo::tcIsStringKind(pd_kind)) return korvo::aligned_size_step(a, korvo::ALIGN_4, 4);
  if (pd_kind == tk_fixed) return korvo::aligned_size_step(korvo::aligned_size_step(a, korvo::ALIGN_2, 2), korvo::ALIGN_2, 2);
  if (!korvo::tcIsComplex(pd_kind)) return a;
  return korvo::aligned_size_step(a, korvo::ALIGN_4, 4) + pd_params.alreadyWritten();
}

ULong TypeCode::NP_fillerCount() const {
  if (!korvo::tcIsComplex(pd_kind)) return 0;
  // The TypeCode an Any stores for this one decides the filler.
  TypeCode_var stored;
  const TypeCode* tc = this;
  // With tcAliasExpand set every kind that gets here is expanded completely; otherwise only an
  // alias or a sequence goes through NP_aliasExpand. The holder keeps the expansion alive while tc
  // points to it.
  if (korvoORB::tcAliasExpand) {
    stored = NP_completeExpand();
    tc = stored;
  } else if (pd_kind == tk_alias || pd_kind == tk_sequence) {
    stored = NP_aliasExpand();
    tc = stored;
  }
  if (!korvo::tcIsComplex(tc->pd_kind)) return 0;
  // The remainder is itself the count: 22 octets of parameters give 2, and 24 give none.
  return tc->pd_params.alreadyWritten() % 4;
}

void TypeCode::NP_fillInit(MemBufferedStream& s) const {
  const ULong n = NP_fillerCount();
  if (n == 0) return;
  // Byte alignment keeps the stream from adding padding of its own, so exactly n zero octets are
  // written.
  std::memset(s.align_and_put_bytes(korvo::ALIGN_1, n), 0, n);
}

// Makes a full copy, not a counted reference, so each result needs its own release(). Nil gives
// the one shared nil object.
TypeCode_ptr TypeCode::_duplicate(TypeCode_ptr tc) {
  if (is_nil(tc)) return _nil();
  return new TypeCode(*tc);
}

TypeCode_ptr TypeCode::_nil() {
  // Made on first use and never deleted, so it can still be used while static objects are being
  // destroyed.
  static _nil_TypeCode* const nil = new _nil_TypeCode();
  return nil;
}

// The nil TypeCode.

namespace {
// Being noreturn, it lets the methods below that return a value do without a return statement.
[[noreturn]] void nilUse() { throw BAD_OPERATION(0, COMPLETED_NO); }
}  // namespace

_nil_TypeCode::_nil_TypeCode() : TypeCode(NilTag{}) {}
_nil_TypeCode::~_nil_TypeCode() = default;
Boolean _nil_TypeCode::NP_is_nil() const { return 1; }
const char* _nil_TypeCode::id() const { nilUse(); }
const char* _nil_TypeCode::name() const { nilUse(); }
UShort _nil_TypeCode::fixed_digits() const { nilUse(); }
Short _nil_TypeCode::fixed_scale() const { nilUse(); }
ULong _nil_TypeCode::member_count() const { nilUse(); }
const char* _nil_TypeCode::member_name(ULong) const { nilUse(); }
TypeCode_ptr _nil_TypeCode::member_type(ULong) const { nilUse(); }
Any* _nil_TypeCode::member_label(ULong) const { nilUse(); }
TypeCode_ptr _nil_TypeCode::discriminator_type() const { nilUse(); }
Long _nil_TypeCode::default_index() const { nilUse(); }
ULong _nil_TypeCode::length() const { nilUse(); }
TypeCode_ptr _nil_TypeCode::content_type() const { nilUse(); }
Long _nil_TypeCode::param_count() const { nilUse(); }
Any* _nil_TypeCode::parameter(Long) const { nilUse(); }

Boolean is_nil(TypeCode_ptr tc) { return tc == nullptr || tc->NP_is_nil(); }

void release(TypeCode_ptr tc) {
  // The shared nil object must survive, so nil is passed over; anything else is owned by the
  // caller and deleted.
  if (!is_nil(tc)) delete tc;
}

// Holders.

TypeCode_var::TypeCode_var(const TypeCode_member& m) : pd_tc(TypeCode::_duplicate(m.in())) {}

TypeCode_var& TypeCode_var::operator=(TypeCode_ptr tc) {
  // The holder takes over tc. Given the pointer it already holds, it must do nothing, or it would
  // release the object and keep a dangling pointer.
  if (tc == pd_tc) return *this;
  release(pd_tc);
  pd_tc = tc;
  return *this;
}

TypeCode_var& TypeCode_var::operator=(const TypeCode_var& v) {
  if (&v == this) return *this;
  // Copied before the release, so the old value is kept if copying throws.
  TypeCode_ptr copy = TypeCode::_duplicate(v.pd_tc);
  release(pd_tc);
  pd_tc = copy;
  return *this;
}

TypeCode_var& TypeCode_var::operator=(const TypeCode_member& m) {
  TypeCode_ptr copy = TypeCode::_duplicate(m.in());
  release(pd_tc);
  pd_tc = copy;
  return *this;
}

TypeCode_ptr& TypeCode_var::out() {
  // Whatever is stored through the returned reference belongs to this holder, so the old value is
  // released first and nil stands in until then.
  release(pd_tc);
  pd_tc = TypeCode::_nil();
  return pd_tc;
}

TypeCode_ptr TypeCode_var::_retn() {
  TypeCode_ptr tc = pd_tc;
  // Ownership passes to the caller; with nil left behind, the holder cannot release the same
  // TypeCode later.
  pd_tc = TypeCode::_nil();
  return tc;
}

TypeCode_member& TypeCode_member::operator=(TypeCode_ptr tc) {
  if (tc == pd_tc) return *this;
  release(pd_tc);
  pd_tc = tc;
  return *this;
}

TypeCode_member& TypeCode_member::operator=(const TypeCode_member& m) {
  // There is no test for self-assignment here: the copy exists before the old TypeCode is
  // released, so assigning a member to itself works too.
  TypeCode_ptr copy = TypeCode::_duplicate(m.pd_tc);
  release(pd_tc);
  pd_tc = copy;
  return *this;
}

TypeCode_member& TypeCode_member::operator=(const TypeCode_var& v) {
  TypeCode_ptr copy = TypeCode::_duplicate(v.in());
  release(pd_tc);
  pd_tc = copy;
  return *this;
}

namespace {
template <class S>
TypeCode_ptr readNewTypeCode(S& s) {
  // The unique_ptr frees the new TypeCode if reading throws.
  auto tc = std::make_unique<TypeCode>(tk_null);
  *tc <<= s;
  return tc.release();
}
}  // namespace

// The member is assigned only after the read has succeeded, so a failed read leaves its old
// TypeCode in place.
void TypeCode_member::operator<<=(NetBufferedStream& s) { *this = readNewTypeCode(s); }
void TypeCode_member::operator<<=(MemBufferedStream& s) { *this = readNewTypeCode(s); }

// Struct members do not travel.

ULong StructMember::NP_alignedSize(ULong) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void StructMember::operator>>=(NetBufferedStream&) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void StructMember::operator>>=(MemBufferedStream&) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void StructMember::operator<<=(NetBufferedStream&) { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void StructMember::operator<<=(MemBufferedStream&) { throw NO_IMPLEMENT(0, COMPLETED_NO); }

}  // namespace CORBA

namespace korvo {

// Gives tc a new kind, bound and octets. The octets must not lie in tc's own buffer, which is
// rewound and resized before they are copied.
void tcAccess::assign(CORBA::TypeCode& tc, CORBA::ULong kind, CORBA::ULong bound, const CORBA::Octet* octets,
                      CORBA::ULong len, bool mayRecurse) {
  tc.PR_dropIndex();
  tc.pd_kind = static_cast<CORBA::TCKind>(kind);
  tc.pd_bound = tcHasBound(kind) ? bound : 0;
  tc.pd_params.rewind_inout_mkr();
  if (!tcIsComplex(kind)) return;
  void* p = tc.pd_params.setSize(len);
  if (len) std::memcpy(p, octets, len);
  // The first octet of an encapsulation is its byte-order flag; with no octets at all the host's
  // order is used.
  tc.pd_params.byteOrder(len ? octets[0] : korvo::myByteOrder);
  // Placeholders are noted but left as they are, since tcRewrite has already answered those it
  // could.
  if (mayRecurse) tc.PR_finish(false);
}

}  // namespace korvo
