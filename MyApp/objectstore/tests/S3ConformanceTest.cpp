/*
 * Runs the shared file system conformance tests against the S3 harness.
 */
#include "support/FileSysConformance.h"

#include "S3Harness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(S3, FileSysConformance, S3Harness);
