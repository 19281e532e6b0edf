#include "support/FileSysConformance.h"

#include "GcsHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(Gcs, FileSysConformance, GcsHarness);
