// The leak checker's defaults for this test program in a sanitizer build:
// libsmbclient's modules leave dynamic thread-local blocks on which this
// compiler's checker crashes while it scans thread-local storage, so the
// share tests' program does not scan it (elsewhere that scan is needed:
// without it, caches held by thread-local pointers read as leaks).
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
