// Readable names for parameterised cases: every case table's rows carry a `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName
{
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};
