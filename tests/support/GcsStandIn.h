// The Google Cloud Storage XML API stand-in (gcs_standin.py) for one test
// program: plain HTTP on 127.0.0.1 (the connect-to map sends the service's
// host there), objects in a folder the tests read directly, every request
// in a JSON-lines log, GOOG1 signatures checked with the stand-in's own
// HMAC-SHA1 code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class GcsStandIn {
public:
    static constexpr const char* kHost = "storage.googleapis.com";
    static constexpr const char* kAccessKey = "GOOGTS7C7FUP3AIRVJTE2BCD";
    static constexpr const char* kSecret = "bGoa+V7g/yqDXvKRqq+JTFn4uQZbPiQJo4pf9RzJ";

    GcsStandIn();
    ~GcsStandIn();
    GcsStandIn(const GcsStandIn&) = delete;
    GcsStandIn& operator=(const GcsStandIn&) = delete;

    // Empty when the stand-in runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    // The folder of the buckets: <bucket>/<key>.__obj and .__meta.json.
    std::string Root() const { return m_dir.Join("root"); }
    std::string LogFile() const { return m_dir.Join("requests.log"); }
    // A POST of a JSON text to the control endpoint; true on 200.
    bool Control(const std::string& json);
    // The log lines written so far, and their removal.
    std::vector<std::string> LogLines() const;
    void ClearLog();
    // The script, for tests that call its functions directly.
    static std::string Script();

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_child;
    std::string m_error;
    unsigned m_port = 0;
};
