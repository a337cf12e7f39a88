/*
 * Translates an element TypeCode into the flat step list that tcCopyPlan::run() replays for each
 * element. compile() starts add() at level 0, and add() calls itself for nested types while one
 * shared cursor advances through the encapsulations, so steps come out in the order the values are
 * marshalled. A false result or a system exception at any depth abandons the whole plan.
 */
#include "typed/typecode/tc_copy_plan.h"

#include <algorithm>

#include "korvoORB/exceptions.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_member_index.h"

namespace korvo {

std::unique_ptr<tcCopyPlan> tcCopyPlan::compile(CORBA::ULong k, tcCursor c) {
  std::unique_ptr<tcCopyPlan> plan(new tcCopyPlan);
  try {
    if (!plan->add(k, c, 0)) return nullptr;
  } catch (const CORBA::SystemException&) {
    return nullptr;
  }
  return plan;
}

// Appends the steps of the TypeCode of kind k (read just before c) nested
// level complex kinds deep within the element; false for a kind not covered.
bool tcCopyPlan::add(CORBA::ULong k, tcCursor& c, unsigned int level) {
  auto basic = [this](Op op) {
    pd_steps.push_back(Step{op, false, 0, 0});
    return true;
  };
  switch (k) {
    case CORBA::tk_short:
    case CORBA::tk_ushort:
      return basic(Op::ushort);
    case CORBA::tk_long:
    case CORBA::tk_ulong:
    case CORBA::tk_float:
      return basic(Op::ulong);
    case CORBA::tk_double:
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
      return basic(Op::eight);
    case CORBA::tk_longdouble:
      return basic(Op::sixteen);
    case CORBA::tk_boolean:
    case CORBA::tk_char:
    case CORBA::tk_octet:
      return basic(Op::octet);
    case CORBA::tk_string:
      // The bound is not kept, but it must be read so that c stands at whatever follows this
      // TypeCode.
      c.getULong();  // the bound
      return basic(Op::string);
    case CORBA::tk_wchar:
    case CORBA::tk_wstring:
      // Re-encoded between wide forms by the engine itself.
      return false;
    case CORBA::tk_fixed: {
      const CORBA::UShort digits = c.getUShort();
      const CORBA::UShort scale = c.getUShort();
      pd_steps.push_back(Step{Op::fixed, false, digits, scale});
      return true;
    }
    default:
      break;
  }
  // The complex kinds: each one level, as the engine counts them.
  pd_depth = std::max(pd_depth, level + 1);
  switch (k) {
    case CORBA::tk_enum: {
      const tcCursor::Saved saved = c.enter();
      basic(Op::ulong);
      c.leave(saved);
      return true;
    }
    case CORBA::tk_alias: {
      const tcCursor::Saved saved = c.enter();
      c.getString();
      c.getString();
      // An indirection kind matches no case in add(), so a recursive type gets no plan. A refusal
      // leaves c inside the encapsulation, which matters to nobody: compile() works on its own
      // copy.
      if (!add(c.getULong(), c, level + 1)) return false;
      c.leave(saved);
      return true;
    }
    case CORBA::tk_struct: {
      const tcCursor::Saved saved = c.enter();
      c.getString();
      c.getString();
      // A member takes at least 9 octets: 4 for the name's length, 1 for its NUL and 4 for the
      // kind.
      const CORBA::ULong n = tcGetCount(c, 9);
      // An empty struct would read no octets, while elements() counts on each element reading
      // some.
      if (n == 0) return false;
      for (CORBA::ULong i = 0; i < n; ++i) {
        c.getString();
        if (!add(c.getULong(), c, level + 1)) return false;
      }
      c.leave(saved);
      return true;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      const tcCursor::Saved saved = c.enter();
      const CORBA::ULong element = c.getULong();
      // An index and not a reference, since the nested add() grows the vector and may move its
      // steps.
      const std::size_t at = pd_steps.size();
      pd_steps.push_back(Step{k == CORBA::tk_array ? Op::array : Op::sequence, false, 0, 0});
      if (!add(element, c, level + 1)) return false;
      const CORBA::ULong count = c.getULong();  // the bound or the length
      if (k == CORBA::tk_array && count == 0) return false;
      Step& s = pd_steps[at];
      s.count = count;
      // For a sequence of struct {long; string} the steps are sequence 0, ulong 1 and string 2, so
      // end is 3.
      s.end = static_cast<CORBA::ULong>(pd_steps.size());
      // Looks at the direct element kind only: an aliased octet is still copied one element at a
      // time.
      s.octetElements = element == CORBA::tk_boolean || element == CORBA::tk_char || element == CORBA::tk_octet;
      c.leave(saved);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace korvo
