// The conformance suite, one line per file system.
#include "support/FileSysConformance.h"
#include "support/CryptFileSysHarness.h"
#include "support/CryptNameHarness.h"
#include "support/LayerStackHarness.h"
#include "support/LocalFileSysHarness.h"
#include "support/RaidFileSysHarness.h"
#include "support/ShareFileSysHarness.h"
#include "support/ZipFileSysHarness.h"

// The first argument becomes part of the generated test names and must be different on each line.
// The last one is the harness type for which the whole suite is compiled and run, so a new file
// system needs only its harness and one more line here.
INSTANTIATE_TYPED_TEST_SUITE_P(Local, FileSysConformance, LocalHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Share, FileSysConformance, ShareHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Zip, FileSysConformance, ZipHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Layers, FileSysConformance, LayerStackHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Crypt, FileSysConformance, CryptHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(CryptLayers, FileSysConformance, CryptLayerStackHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(CryptNames, FileSysConformance, CryptNameHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Raid, FileSysConformance, RaidHarness);
