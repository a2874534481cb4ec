/*
 * Locates the conformance data from the source directory and reads the CI flag.
 */
#include "TestData.h"

#include <cstdlib>
#include <cstring>

namespace testdata {

std::filesystem::path ConformanceDir() {
    return std::filesystem::path(SONIVANE_SOURCE_DIR) / ".." / "shared" / "conformance";
}

bool DataRequired() {
    const char* ci = std::getenv("CI");
    // Only exactly true counts.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace testdata
