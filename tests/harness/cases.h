// Names for the cases of parameterised tests, so that a failing case says
// which one it is: INSTANTIATE_TEST_SUITE_P(..., cnrtest::ByWhat()) names
// each case after its `what` member ("no tag" -> "no_tag").
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace cnrtest {

struct ByWhat {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return case_name(info.param.what);
  }
};

}  // namespace cnrtest
