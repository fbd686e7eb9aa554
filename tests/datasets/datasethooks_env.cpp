// The dictionary loader and memory tables reach the dataset layer through its hooks: register
// them once for the whole test program.
#include "datasets/qeldatasetsinit.h"

#include <gtest/gtest.h>

namespace {

class DataSetHooksEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RegisterDataSetHooks(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DataSetHooksEnvironment);

} // namespace
