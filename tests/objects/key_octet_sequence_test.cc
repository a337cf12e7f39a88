// Object keys to octet sequences and back.
#include <gtest/gtest.h>

#include <memory>

#include "korvoORB/exceptions.h"
#include "objects/key_octet_sequence.h"

namespace {

// All twelve octets differ, 0xa0 to 0xab, so a swapped or shifted position shows up. release()
// being true means that the sequence owns its buffer and frees it when the holder deletes it.
TEST(KeyOctetSequence, RoundTripKeepsTheOctets) {
  korvoObjectKey k;
  for (int i = 0; i < 12; ++i) k.octets()[i] = static_cast<CORBA::Octet>(0xa0 + i);
  std::unique_ptr<_CORBA_Unbounded_Sequence__Octet> seq(korvoORB::keyToOctetSequence(k));
  ASSERT_EQ(seq->length(), 12u);
  EXPECT_TRUE(seq->release());
  for (CORBA::ULong i = 0; i < 12; ++i) EXPECT_EQ((*seq)[i], 0xa0 + i);
  EXPECT_EQ(korvoORB::octetSequenceToKey(*seq), k);
}

TEST(KeyOctetSequence, OtherLengthsAreRefused) {
  // Covers empty, short, one off on either side of 12, and 24, a whole multiple of the right
  // length.
  for (CORBA::ULong len : {0u, 4u, 11u, 13u, 24u}) {
    _CORBA_Unbounded_Sequence__Octet seq;
    seq.length(len);
    try {
      korvoORB::octetSequenceToKey(seq);
      ADD_FAILURE() << len << ": no CORBA::MARSHAL";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(e.minor(), 0u);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    }
  }
}

}  // namespace
