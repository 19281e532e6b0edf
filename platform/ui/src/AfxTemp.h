// The temporary objects FromHandle makes for handles without a permanent
// object, per thread; the application's idle time deletes them.
#pragma once

#include <cstddef>

namespace tvx_ui {

// Deletes the calling thread's temporaries (their handles stay).
void AfxFreeTempObjects();
size_t AfxTempObjectCount();

} // namespace tvx_ui
