// Name generator for parameterised tests whose cases carry a `Name` field.
#ifndef LOCKOUT_TESTS_CASENAME_H
#define LOCKOUT_TESTS_CASENAME_H

#include <gtest/gtest.h>

#include <string>

struct SCaseName
{
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return param.param.Name;
    }
};

#endif
