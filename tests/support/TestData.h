// The test data beside the source tree: the conformance streams in ../shared/conformance. Where
// they are absent (a user's clone) the tests that need them are skipped, and make test says so
// once (scripts/check-test-data.sh); with CI=true in the environment their absence is a failure.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace testdata {

std::filesystem::path ConformanceDir();

// True when CI=true: missing test data then fails the tests that need it.
bool DataRequired();

}  // namespace testdata

// Ends the calling test (a TEST body or SetUp) when `where` is absent: skipped, or failed under CI.
#define SV_REQUIRE_TEST_DATA(where)                                                       \
    do {                                                                                  \
        const std::filesystem::path svRequired = (where);                                 \
        if (!std::filesystem::exists(svRequired)) {                                       \
            if (::testdata::DataRequired())                                               \
                GTEST_FAIL() << "test data missing (CI=true): " << svRequired.string();   \
            GTEST_SKIP() << "test data not here: " << svRequired.string();                \
        }                                                                                 \
    } while (0)
