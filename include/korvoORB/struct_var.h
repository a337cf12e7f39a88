// The holders of one heap-allocated structure or union value (the
// mapping's T_var and T_out for a struct), used by the naming types and by
// generated code. Values are used by one thread at a time; no lock.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_STRUCT_VAR_H
#define KORVOORB_STRUCT_VAR_H

namespace korvo {

// Holder of one heap-allocated structure (the mapping's T_var for a
// variable-length struct): it deletes the held value when destroyed or given
// a new one; copying makes a deep copy.
template <class T>
class structVar {
 public:
  structVar() : pd_p(nullptr) {}
  structVar(T* p) : pd_p(p) {}  // adopts
  structVar(const structVar& v) : pd_p(v.pd_p ? new T(*v.pd_p) : nullptr) {}
  ~structVar() { delete pd_p; }
  structVar& operator=(T* p) {
    if (p != pd_p) {
      delete pd_p;
      pd_p = p;
    }
    return *this;
  }
  structVar& operator=(const structVar& v) {
    if (&v != this) {
      T* copy = v.pd_p ? new T(*v.pd_p) : nullptr;
      delete pd_p;
      pd_p = copy;
    }
    return *this;
  }
  T* operator->() const { return pd_p; }
  const T& in() const { return *pd_p; }
  T& inout() { return *pd_p; }
  // Deletes the held value and hands out the slot for a new one.
  T*& out() {
    delete pd_p;
    pd_p = nullptr;
    return pd_p;
  }
  T* _retn() {
    T* p = pd_p;
    pd_p = nullptr;
    return p;
  }

 private:
  T* pd_p;
};

// The mapping's T_out for such a structure: receives a new value the caller
// owns. Binding it to a holder deletes what the holder held; binding it to a
// pointer clears the pointer.
template <class T>
class structOut {
 public:
  structOut(T*& p) : pd_ptr(p) { pd_ptr = nullptr; }
  structOut(structVar<T>& v) : pd_ptr(v.out()) {}
  structOut(const structOut& o) : pd_ptr(o.pd_ptr) {}
  structOut& operator=(const structOut& o) {
    pd_ptr = o.pd_ptr;
    return *this;
  }
  structOut& operator=(T* p) {
    pd_ptr = p;
    return *this;
  }
  operator T*&() { return pd_ptr; }
  T*& ptr() { return pd_ptr; }
  T* operator->() { return pd_ptr; }

 private:
  T*& pd_ptr;
};

}  // namespace korvo

#endif  // KORVOORB_STRUCT_VAR_H
