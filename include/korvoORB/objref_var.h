// The reference holders of generated interfaces: _CORBA_ObjRef_Var<T, H>
// owns one reference of interface T (a variable, the mapping's T_var) and
// _CORBA_ObjRef_OUT_arg<T, H> is an out parameter receiving one (T_out). H
// is the interface's helper class, whose static _nil, is_nil, release and
// duplicate do the work. Plain values used by one thread; no lock.
#ifndef KORVOORB_OBJREF_VAR_H
#define KORVOORB_OBJREF_VAR_H

template <class T, class T_Helper>
class _CORBA_ObjRef_Var {
 public:
  typedef T* ptr_t;

  _CORBA_ObjRef_Var() : pd_objref(T_Helper::_nil()) {}
  // Takes the reference over.
  _CORBA_ObjRef_Var(T* p) : pd_objref(p) {}
  // A duplicate of the source's reference.
  _CORBA_ObjRef_Var(const _CORBA_ObjRef_Var& v) : pd_objref(dupOrNil(v.pd_objref)) {}
  ~_CORBA_ObjRef_Var() { drop(); }

  // Releases the held reference and takes p over.
  _CORBA_ObjRef_Var& operator=(T* p) {
    if (p != pd_objref) {
      drop();
      pd_objref = p;
    }
    return *this;
  }
  // Duplicates before it releases, so that self-assignment is safe.
  _CORBA_ObjRef_Var& operator=(const _CORBA_ObjRef_Var& v) {
    T* p = dupOrNil(v.pd_objref);
    drop();
    pd_objref = p;
    return *this;
  }

  T* operator->() const { return pd_objref; }
  operator T*() const { return pd_objref; }
  T* in() const { return pd_objref; }
  T*& inout() { return pd_objref; }
  // Releases the held reference and hands out the slot for a new one.
  T*& out() {
    drop();
    pd_objref = T_Helper::_nil();
    return pd_objref;
  }
  // Gives the held reference away and holds nil.
  T* _retn() {
    T* p = pd_objref;
    pd_objref = T_Helper::_nil();
    return p;
  }

 private:
  static T* dupOrNil(T* p) { return T_Helper::is_nil(p) ? T_Helper::_nil() : T_Helper::duplicate(p); }
  void drop() {
    if (!T_Helper::is_nil(pd_objref)) T_Helper::release(pd_objref);
  }

  T* pd_objref;
};

template <class T, class T_Helper>
class _CORBA_ObjRef_OUT_arg {
 public:
  // Binding to a pointer sets it to nil; binding to a holder releases what
  // the holder held.
  _CORBA_ObjRef_OUT_arg(T*& p) : pd_ptr(p) { pd_ptr = T_Helper::_nil(); }
  _CORBA_ObjRef_OUT_arg(_CORBA_ObjRef_Var<T, T_Helper>& v) : pd_ptr(v.out()) {}
  _CORBA_ObjRef_OUT_arg(const _CORBA_ObjRef_OUT_arg& o) : pd_ptr(o.pd_ptr) {}
  _CORBA_ObjRef_OUT_arg& operator=(const _CORBA_ObjRef_OUT_arg& o) {
    pd_ptr = o.pd_ptr;
    return *this;
  }
  // Takes p over.
  _CORBA_ObjRef_OUT_arg& operator=(T* p) {
    pd_ptr = p;
    return *this;
  }
  operator T*&() { return pd_ptr; }
  T*& ptr() { return pd_ptr; }
  T* operator->() { return pd_ptr; }

 private:
  T*& pd_ptr;
};

#endif  // KORVOORB_OBJREF_VAR_H
