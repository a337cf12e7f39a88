// tcParamsReader: a forward-only reader over the parameters of one complex
// TypeCode, for code that needs all members of a struct or union in one walk
// instead of one query (and one walk from the start) per member. The reader
// holds its own copy of the TypeCode's wire form; every length it reads is
// checked against what is left.
//
// Used by one thread at a time; malformed parameters raise
// CORBA::BAD_TYPECODE(0, COMPLETED_NO).
#ifndef KORVOORB_TYPED_TC_PARAMS_READER_H
#define KORVOORB_TYPED_TC_PARAMS_READER_H

#include <string>

#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"

class tcParamsReader {
 public:
  // Positions the reader just after the byte-order octet of tc's parameters.
  explicit tcParamsReader(CORBA::TypeCode_ptr tc);

  MemBufferedStream& stream() { return pd_stream; }
  void skipString();
  std::string readString();
  // The next nested TypeCode, new and owned by the caller.
  CORBA::TypeCode_ptr readTypeCode();
  void skipTypeCode();
  CORBA::ULong readULong();

 private:
  MemBufferedStream pd_stream;
};

#endif  // KORVOORB_TYPED_TC_PARAMS_READER_H
