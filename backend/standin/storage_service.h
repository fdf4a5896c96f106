#pragma once
// Object storage under /storage/v1, with the objects' rows in `storage.objects`
// read and written as the request's user (the row rules decide every access) and
// their bytes in the stand-in's private folder.
//
//   POST /storage/v1/object/BUCKET/PATH                 upload (multipart/form-data, or
//                                                        the raw bytes with their
//                                                        Content-Type; "x-upsert: true"
//                                                        replaces)
//   PUT  /storage/v1/object/BUCKET/PATH                 upload that replaces
//   GET  /storage/v1/object/authenticated/BUCKET/PATH   download (also without
//   HEAD /storage/v1/object/authenticated/BUCKET/PATH   "authenticated/")
//   GET  /storage/v1/object/info/BUCKET/PATH            size, type, times
//   POST /storage/v1/object/list/BUCKET                 {"prefix","limit","offset","sortBy"}
//   DELETE /storage/v1/object/BUCKET/PATH               removes the object
//
// Failures answer {"statusCode": "404"|"409"|"413"|..., "error", "message"}.

#include "context.h"

namespace standin {

class StorageService {
public:
    explicit StorageService(Context& context) : context_(context) {}
    Reply handle(Request& request);

private:
    Reply upload(const Request& request, const QString& bucket, const QString& path, bool replace);
    Reply download(const Request& request, const QString& bucket, const QString& path, bool headOnly);
    Reply info(const Request& request, const QString& bucket, const QString& path);
    Reply list(const Request& request, const QString& bucket);
    Reply remove(const Request& request, const QString& bucket, const QString& path);

    Context& context_;
};

}  // namespace standin
