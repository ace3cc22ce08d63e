#pragma once

// The name a parameterised case's parameter carries, as the last argument of
// INSTANTIATE_TEST_SUITE_P: testsupport::CaseName(). The parameter needs a `name` member.

#include <gtest/gtest.h>

#include <string>

namespace testsupport
{

struct CaseName
{
    template <typename Case>
    std::string operator() (const ::testing::TestParamInfo<Case>& info) const
    {
        return std::string (info.param.name);
    }
};

} // namespace testsupport
