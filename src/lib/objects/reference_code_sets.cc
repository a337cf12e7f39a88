/*
 * Finds the TAG_CODE_SETS component among a reference's profiles, decodes it and lets
 * chooseTransmissionCodeSets pick from the result. A lookup that fails at either step ends in a
 * default-constructed codeSetChoice and not in an exception. For its own objects the runtime skips
 * the search and fills in the component information itself.
 */
#include "objects/reference_code_sets.h"

#include <cstddef>

#include "giop/code_set_negotiation.h"
#include "marshal/tagged_components.h"
#include "transport/rope_factory.h"

namespace {

// The TAG_CODE_SETS data of profile p, when p carries one.
bool codeSetsOf(const IOP::TaggedProfile& p, const CORBA::Octet*& data, CORBA::ULong& length) {
  const CORBA::Octet* body = p.profile_data.NP_data();
  const std::size_t n = p.profile_data.length();
  if (p.tag == IOP::TAG_MULTIPLE_COMPONENTS)
    return korvo::findTaggedComponent(body, n, 1, IOP::TAG_CODE_SETS, data, length);
  // The offset of the components depends on the profile's format, so the first rope type that
  // handles the tag supplies it and settles the answer.
  for (ropeFactoryType* t = ropeFactoryTypeList; t; t = t->next()) {
    if (!t->handlesProfileTag(p.tag)) continue;
    std::size_t at = 0;
    return t->componentsAt(p, at) && korvo::findTaggedComponent(body, n, at, IOP::TAG_CODE_SETS, data, length);
  }
  return false;
}

}  // namespace

namespace korvo {

codeSetChoice referenceCodeSets(const IOP::TaggedProfileList* list, CORBA::ULong index) {
  if (!list) return codeSetChoice();
  const CORBA::Octet* data = nullptr;
  CORBA::ULong length = 0;
  // The profile a reference is resolved through: the first IIOP one from index.
  while (index < list->length() && (*list)[index].tag != IOP::TAG_INTERNET_IOP) ++index;
  bool found = index < list->length() && codeSetsOf((*list)[index], data, length);
  // Starts at 0 and not at index, so a multiple-component profile ahead of the resolving one
  // counts too.
  for (CORBA::ULong i = 0; !found && i < list->length(); ++i) {
    if ((*list)[i].tag == IOP::TAG_MULTIPLE_COMPONENTS) found = codeSetsOf((*list)[i], data, length);
  }
  codeSetComponentInfo info;
  if (!found || !decodeCodeSetComponent(data, length, info)) return codeSetChoice();
  return chooseTransmissionCodeSets(info);
}

codeSetChoice ownCodeSets() {
  codeSetComponentInfo info;
  info.forChar.native = CONV_FRAME::ISO8859_1;
  info.forWchar.native = CONV_FRAME::UTF16;
  return chooseTransmissionCodeSets(info);
}

}  // namespace korvo
