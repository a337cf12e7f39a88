// korvotest::objectTest: the GoogleTest fixture of the object tests. Each
// test starts with no root object manager and the process's outgoing
// factory in place (support/object_fixtures.h); after it the root is
// withdrawn and the ropes no longer held are collected. Header only, for
// the tests (the support library itself needs no test framework).
#ifndef KORVO_TESTS_SUPPORT_OBJECT_TEST_H
#define KORVO_TESTS_SUPPORT_OBJECT_TEST_H

#include <gtest/gtest.h>

#include "korvoORB/object_manager.h"
#include "support/object_fixtures.h"

namespace korvotest {

class objectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processOutgoingFactory();
    korvoObjectManager::setRoot(nullptr);
  }
  void TearDown() override {
    korvoObjectManager::setRoot(nullptr);
    processOutgoingFactory().collect();
  }
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_OBJECT_TEST_H
