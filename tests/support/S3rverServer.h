// An S3 server for one test suite: s3rver (npm) on 127.0.0.1 with a free
// port and a data folder of its own, its fixed account S3RVER/S3RVER, over
// plain HTTP or TLS with a certificate of the test CA for s3.amazonaws.com
// and its bucket hosts.
//
// s3rver 3.7 lists no parts or open uploads and cannot abort one. With the
// recording front on, a small relay (python3) listens before it: it
// passes every request through unchanged (Host and signature included),
// writes each request line to its log, and answers those three calls
// itself from the uploads and parts it relayed (ListParts: "GET
// key?uploadId=", abort: "DELETE key?uploadId=", ListMultipartUploads:
// "GET bucket?uploads"), without checking their signatures. As the
// service does, it answers NoSuchUpload (404) for an upload id it did not
// see begun or saw completed or aborted, and keeps nothing of a request
// whose body ended early. Port() is then the front's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "support/TempDir.h"

class S3rverServer {
public:
    struct Options {
        bool recordingFront = true;
        std::string certificateFile;   // TLS when set
        std::string privateKeyFile;
    };
    explicit S3rverServer(const Options& options);
    ~S3rverServer();
    S3rverServer(const S3rverServer&) = delete;
    S3rverServer& operator=(const S3rverServer&) = delete;

    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_frontPort ? m_frontPort : m_port; }
    unsigned ServerPort() const { return m_port; }
    // Objects are files under DataFolder()/<bucket>/<key>._S3rver_object,
    // their metadata beside them in ._S3rver_metadata.json.
    std::string DataFolder() const { return m_dir.Join("data"); }
    static const char* AccessKey() { return "S3RVER"; }
    static const char* SecretKey() { return "S3RVER"; }
    // The front's request lines ("PUT /key?partNumber=1&uploadId=..."), one a line.
    std::string RequestLog() const;
    void ClearRequestLog() const;
    // Parts the server stored since the front started (cheap to ask often).
    size_t StoredParts() const;
    // The front drops the connection of each of the next count part
    // uploads once after bytes of its body arrived.
    void DropParts(int count, uint64_t after) const;
    // off: the front passes "GET bucket?uploads" on to s3rver, which
    // answers 501 Not Implemented, as a service without that call does.
    void ListOpenUploads(bool on) const;

private:
    bool Start(const Options& options);
    static void Stop(pid_t pid);

    TempDir m_dir;
    std::string m_error;
    unsigned m_port = 0, m_frontPort = 0;
    pid_t m_pid = -1, m_frontPid = -1;
};

// A server certificate of the CA in caFolder (ca.pem, ca.key) for the
// service hosts and the buckets named (comma-separated); empty when made.
std::string MakeS3Certificate(const std::string& caFolder, const std::string& buckets, const std::string& certFile,
                              const std::string& keyFile);
