// String resource ids shared by the resource scripts and the code. Only
// #define lines: the resource compiler reads this file too.
#pragma once

#define IDS_CANCELED 1397
#define IDS_FILE_FOLDER_CONFLICT 1740
#define IDS_MEMORY_ALLOCATION_FAILED 5181
