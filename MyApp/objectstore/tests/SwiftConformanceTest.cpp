/*
 * Runs the shared file-system conformance tests on the Swift side through SwiftHarness.
 */
#include "support/FileSysConformance.h"

#include "SwiftHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(Swift, FileSysConformance, SwiftHarness);
