// The Google Cloud Storage XML API stand-in (gcs_standin.py) for one test
// program: plain HTTP on 127.0.0.1 (the connect-to map sends the service's
// host there), objects in a folder the tests read directly, GOOG1
// signatures checked with the stand-in's own HMAC-SHA1 code (see
// StandInProcess).
#pragma once

#include <string>

#include "support/StandInProcess.h"

class GcsStandIn : public StandInProcess {
public:
    static constexpr const char* kHost = "storage.googleapis.com";
    static constexpr const char* kAccessKey = "GOOGTS7C7FUP3AIRVJTE2BCD";
    static constexpr const char* kSecret = "bGoa+V7g/yqDXvKRqq+JTFn4uQZbPiQJo4pf9RzJ";

    GcsStandIn();

    // The folder of the buckets: <bucket>/<key>.__obj and .__meta.json.
    std::string Root() const { return m_dir.Join("root"); }
    // The script, for tests that call its functions directly.
    static std::string Script();
};
