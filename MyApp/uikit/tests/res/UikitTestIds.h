// String ids of the kit's test language module.
#pragma once

#define IDS_TEST_PROMPT_SHORT 60001
#define IDS_TEST_WHOLE 60002
#define IDS_TEST_LONG 60003
#define IDS_TEST_LONG_SHORT 60004
#define IDS_TEST_TAB 60005
