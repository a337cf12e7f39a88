#include "giop/giop_wide_form.h"

#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/wide_cdr.h"

namespace korvo {

wideCharForm giopWideForm(const NetBufferedStream&, CORBA::Octet minor, CORBA::CompletionStatus refusal) {
  return wideCharForm{minor, codeSetUTF16, refusal};
}

void useGiopWideForm(NetBufferedStream& s, CORBA::Octet minor, CORBA::CompletionStatus refusal) {
  const wideCharForm f = giopWideForm(s, minor, refusal);
  s.wideForm(f);
  setWideSizingForm(f);
}

}  // namespace korvo
