/*
 * Runs the shared conformance suite against both OneDrive kinds.
 */
#include "OneDriveHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(OneDrive, FileSysConformance, OneDriveHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(OneDriveBusiness, FileSysConformance, OneDriveBusinessHarness);
