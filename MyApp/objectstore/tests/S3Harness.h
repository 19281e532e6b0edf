// The S3 side against s3rver on 127.0.0.1: one server (behind its
// recording front) per test program; the connect-to map sends the real
// service's host names there, so requests, Host headers and signatures are
// those of the service. Sides are made from a settings bag as a task's are.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/PropertyBag.h"
#include "net/HttpText.h"
#include "objectstore/SyncFileSysS3.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/winhttp.h"
#include "support/S3rverServer.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "ObjectHarness.h"

namespace s3test {

// Buckets the tests use; each gets its host in the connect-to map.
constexpr const char* kBuckets[] = {"tvx-conf", "tvx-ops", "tvx-up", "tvx-mirror", "tvx-list", "tvx-new"};

inline S3rverServer*& Server()
{
    static S3rverServer* s = nullptr;
    return s;
}

// "host:80:port,..." for the service host and every bucket host.
inline std::string ConnectMap(unsigned port, const char* servicePort = "80")
{
    std::string map = std::string("s3.amazonaws.com:") + servicePort + ":" + std::to_string(port);
    for (const char* b : kBuckets) map += std::string(",") + b + ".s3.amazonaws.com:" + servicePort + ":" + std::to_string(port);
    return map;
}

inline bool Start()
{
    if (!Server()) Server() = new S3rverServer(S3rverServer::Options{});
    if (!Server()->Error().empty()) {
        std::fprintf(stderr, "s3rver: %s\n", Server()->Error().c_str());
        return false;
    }
    WinHttpSetTestConnectTo(ConnectMap(Server()->Port()));
    return true;
}

inline void Stop()
{
    WinHttpSetTestConnectTo("");
    delete Server();
    Server() = nullptr;
}

// The bag of a side on the test server (plain HTTP: port 80 of the real host).
inline void Fill(CVykPropertyBag& bag, const std::string& root)
{
    bag.SetString("strRootDir", WideFromUtf8(root).c_str());
    bag.SetString("strAccessKeyID", WideFromUtf8(S3rverServer::AccessKey()).c_str());
    bag.SetProtectedString("strScretAccessKeyID", WideFromUtf8(S3rverServer::SecretKey()).c_str());
    bag.SetString("bUseHttps", u"0");
    bag.SetString("Region", u"us-east-1");
}

inline CSyncFileSys_AmazonS3* Open(const std::string& root)
{
    return objtest::LoadedSide(new CSyncFileSys_AmazonS3(), [&](CVykPropertyBag& bag) { Fill(bag, root); });
}

using objtest::IsFile;

// The object's metadata item as s3rver keeps it ("" when absent).
inline std::string StoredMetadata(const std::string& objectBase, const std::string& name)
{
    return objtest::StoredMetadata(objectBase + "._S3rver_metadata.json", name);
}

// boto3 through the recording front, which keeps the uploads begun.
inline std::string FrontBoto(const std::string& body)
{
    const std::string script = "import boto3\nfrom botocore.config import Config\n"
                               "s3 = boto3.client('s3', endpoint_url='http://127.0.0.1:" +
                               std::to_string(Server()->Port()) +
                               "', aws_access_key_id='S3RVER', aws_secret_access_key='S3RVER', region_name='us-east-1', "
                               "config=Config(s3={'addressing_style': 'path'}))\n" +
                               body;
    std::string out;
    if (RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out) != 0) return "boto3 failed: " + out;
    return out;
}

// The bucket's unfinished multipart uploads (ListMultipartUploads) as
// "key upload-id" lines.
inline std::string OpenUploads(const std::string& bucket)
{
    return FrontBoto("for u in s3.list_multipart_uploads(Bucket='" + bucket +
                     "').get('Uploads', []):\n    print(u['Key'], u['UploadId'])\n");
}

// Gives up an upload behind the side's back.
inline std::string AbortUpload(const std::string& bucket, const std::string& key, const std::string& id)
{
    return FrontBoto("s3.abort_multipart_upload(Bucket='" + bucket + "', Key='" + key + "', UploadId='" + id + "')\n");
}

} // namespace s3test

struct S3Harness : objtest::StoreHarness<S3Harness> {
    static constexpr const char* kName = "s3";
    static constexpr DWORD kType = FILESYS_S3;
    static constexpr const char* kBucket = "tvx-conf";

    static bool StartServer() { return s3test::Start(); }
    static void StopServer() { s3test::Stop(); }
    static CSyncFileSys* OpenSide() { return s3test::Open(std::string(kBucket) + "/conf"); }
    static std::u16string SideRoot() { return u"/tvx-conf/conf"; }
    static std::string BackingRoot() { return s3test::Server()->DataFolder() + "/" + kBucket + "/conf"; }
    // The object's bytes in a file dated with its own time; a folder's
    // marker folder as itself.
    static std::string View(CSyncFileSys*, const std::string& rel)
    {
        const std::string base = BackingRoot() + "/" + rel;
        return objtest::DatedView(base, "._S3rver_object", [&] { return s3test::StoredMetadata(base, "x-amz-meta-lastmodified"); });
    }
};
