// dynAnyP: the node behind every CORBA::DynAny handle. A node holds a value of
// one TypeCode as a row of components (struct or exception members, a union's
// discriminator and member, sequence or array elements, or the one component
// of a basic value) and a cursor over them.
//
// Components written in order go straight into one CDR buffer (after the
// value filler and, for an exception, its repository id, or, for a sequence,
// the element count), so a value built in
// order reaches an Any without being re-encoded. A component that is changed
// out of order, read or written through its own handle, or that is itself
// composite gets a child node; children take precedence over the buffer when
// the value is assembled.
//
// Ownership: the node owns its TypeCode, its component TypeCodes, its buffer
// and one reference to each child handle. The node's reference count belongs
// to its handle; a node goes when its count reaches 0 while no parent holds it
// (detached). Every member function runs with the DynAny tree lock held
// (typed/dyn_any_lock.h); pd_refcount and pd_detached change under the count
// lock.
#ifndef KORVOORB_TYPED_DYN_ANY_ENGINE_H
#define KORVOORB_TYPED_DYN_ANY_ENGINE_H

#include <memory>
#include <string>
#include <vector>

#include "korvoORB/any.h"
#include "korvoORB/dynany.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"

class dynUnionLabels;

class dynAnyP {
 public:
  enum state_t { st_none = 0, st_idle = 1, st_reading = 2, st_read_done = 3, st_writing = 4, st_write_done = 5 };

  // A new handle, with one reference, on a new node for tc (alias-expanded
  // when it is an alias), wrapped in the handle class of its kind. detached
  // is true for a node made for the application, false for a child.
  // Malformed TypeCode parameters: CORBA::BAD_TYPECODE(0, COMPLETED_NO).
  static CORBA::DynAny_ptr newHandle(CORBA::TypeCode_ptr tc, bool detached);
  // The handle class's node type for a TypeCode kind (after alias expansion).
  static int nodeTypeFor(CORBA::TCKind kind);

  ~dynAnyP();
  dynAnyP(const dynAnyP&) = delete;
  dynAnyP& operator=(const dynAnyP&) = delete;

  CORBA::TypeCode_ptr tcode() const { return pd_tcode; }
  CORBA::TCKind kind() const { return pd_kind; }
  CORBA::ULong total() const { return pd_total; }
  CORBA::Long cur() const { return pd_cur; }
  CORBA::DynAny_ptr handle() const { return pd_handle; }
  CORBA::Long lastWritten() const { return pd_last_written; }
  const dynUnionLabels* unionLabels() const { return pd_labels.get(); }

  // The TypeCode of component i (not owned); the nil TypeCode when i is
  // past the last component.
  CORBA::TypeCode_ptr componentTypeCode(CORBA::ULong i) const;
  // The name of struct or exception member i; null when there is none.
  const char* memberName(CORBA::ULong i) const;

  bool beginReadComponent();
  void endReadComponent();
  bool beginWriteComponent();
  void endWriteComponent();
  bool nextComponent();
  bool seekComponent(CORBA::ULong i);
  // Moves to component 0; on an empty sequence the cursor stands at the
  // (absent) component 0, ready for when the sequence is lengthened.
  void rewindComponent();
  // Sets a sequence's length: elements past n are dropped, new ones unset.
  void totalComponent(CORBA::ULong n);

  // The handle of the current component, made on demand, with one more
  // reference; the nil DynAny when there is none.
  CORBA::DynAny_ptr currentComponentDynAny();
  // Makes the child handle of component i, loaded from the buffer when the
  // component is there. With replace an existing child is let go first; for
  // a union's member (i = 1) memberTc becomes the member's TypeCode, and a
  // nil memberTc leaves no member. A buffered component that is no value of
  // its type (a bounded sequence over its bound) raises
  // CORBA::DynAny::Invalid. A composite component more than
  // korvo::typedNestingLimit nodes below the root raises
  // CORBA::BAD_TYPECODE (0, COMPLETED_NO), as so deep a value does in an Any.
  void makeComponentDynAny(CORBA::ULong i, bool replace, CORBA::TypeCode_ptr memberTc);
  // The child handle of component i (not a new reference); nil when none.
  CORBA::DynAny_ptr child(CORBA::ULong i) const;

  // Write or read the current component as a basic value of the given
  // kind. value points to a variable of the kind's type (const char* for a
  // string, CORBA::Object_ptr, CORBA::TypeCode_ptr, const CORBA::Any* when
  // writing; char*, CORBA::Object_ptr, CORBA::TypeCode_ptr, CORBA::Any* when
  // reading, all new and owned by the caller). Failures: InvalidValue when
  // writing, TypeMismatch when reading.
  void insertBasic(CORBA::TCKind kind, const void* value);
  void extractBasic(CORBA::TCKind kind, void* value);

  // The current component from or into an Any.
  void componentFromAny(const CORBA::Any& any);
  void componentToAny(CORBA::Any& any);

  // The whole value from or into an Any, or into a stream in CDR.
  void fromAny(const CORBA::Any& any);
  void toAny(CORBA::Any& any);
  void marshalValue(MemBufferedStream& s);

  // Reference counting, under the count lock. release() destroys the node
  // and its handle when the count reaches 0 while the node is detached.
  void addRef();
  void release();
  // Lets go of this node as a parent's child: it is destroyed at its last
  // release by the application.
  void detach();

 private:
  dynAnyP(CORBA::TypeCode_ptr tc, bool detached);
  void loadComponentTypes();
  void writePrefix();
  // Moves the buffer's read position to offset o of the buffer.
  void readAt(CORBA::ULong o);
  // Skips one value of tc at the read position of s.
  static void skipValue(CORBA::TypeCode_ptr tc, MemBufferedStream& s);
  // Copies one value of tc from src to dst.
  static void copyValue(CORBA::TypeCode_ptr tc, MemBufferedStream& src, MemBufferedStream& dst);
  // The component held in the buffer at the cursor, as an Any.
  void bufferedComponentToAny(CORBA::Any& any);
  void setChild(CORBA::ULong i, CORBA::DynAny_ptr h);
  bool hasChildren() const;
  void destroy();

  struct cursor_t {
    CORBA::Long cur;
    CORBA::ULong offset;
    state_t state;
    CORBA::ULong readpos;
  };
  cursor_t saveCursor() const { return {pd_cur, pd_comp_offset, pd_state, pd_buffer.alreadyRead()}; }
  void restoreCursor(const cursor_t& c);

  CORBA::TypeCode_ptr pd_tcode;
  CORBA::TCKind pd_kind;
  std::vector<CORBA::DynAny_member> pd_children;
  MemBufferedStream pd_buffer;
  long pd_refcount;
  bool pd_detached;
  std::vector<CORBA::TypeCode_member> pd_comp_types;
  std::vector<std::string> pd_member_names;
  CORBA::ULong pd_total;
  CORBA::ULong pd_comp_offset;
  CORBA::ULong pd_prefix;  // buffer offset of component 0
  CORBA::Long pd_cur;
  CORBA::Long pd_last_written;
  state_t pd_state;
  std::unique_ptr<dynUnionLabels> pd_labels;  // unions only
  CORBA::DynAny_ptr pd_handle;                // the handle on this node
  unsigned int pd_depth = 1;                  // nodes from the root, this one counted
};

#endif  // KORVOORB_TYPED_DYN_ANY_ENGINE_H
