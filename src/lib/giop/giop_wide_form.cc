/*
 * Combines a message's GIOP minor version, the wchar code set recorded for its connection and the
 * byte order mark setting into one form. The installers give that same form to the stream and to
 * sizing, which must agree on it.
 */
#include "giop/giop_wide_form.h"

#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/tunables.h"
#include "korvoORB/wide_cdr.h"

namespace korvo {

wideCharForm giopWideForm(const NetBufferedStream& s, CORBA::Octet minor, CORBA::CompletionStatus refusal) {
  // GIOP 1.0 knows no code sets: the connection's record keeps its defaults.
  const CORBA::Boolean mark = minor >= 2 && korvoORB::wideByteOrderMark.load(std::memory_order_relaxed);
  return wideCharForm{minor, s.codeSets().wcharSet, refusal, mark};
}

void useGiopWideForm(NetBufferedStream& s, CORBA::Octet minor, CORBA::CompletionStatus refusal) {
  const wideCharForm f = giopWideForm(s, minor, refusal);
  s.wideForm(f);
  setWideSizingForm(f);
}

void useGiopWideForm(NetBufferedStream& s, CORBA::Octet minor, CORBA::ULong wcharSet, CORBA::CompletionStatus refusal) {
  wideCharForm f = giopWideForm(s, minor, refusal);
  // Only the code set differs; version, refusal and mark stay.
  f.codeSet = wcharSet;
  s.wideForm(f);
  setWideSizingForm(f);
}

}  // namespace korvo
