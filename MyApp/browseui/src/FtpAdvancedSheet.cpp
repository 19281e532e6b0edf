#include "browseui/FtpPages.h"
int ShowFtpAdvancedSheet(HWND, CVykPropertyBag*, int) { return 0; }
