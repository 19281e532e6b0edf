/*
 * Runs the shared typed conformance suite against the Azure harness.
 */
#include "support/FileSysConformance.h"

#include "AzureHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(Azure, FileSysConformance, AzureHarness);
