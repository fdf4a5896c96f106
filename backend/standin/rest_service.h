#pragma once
// Tables and remote procedures under /rest/v1, run as the request's user so that
// the row rules decide what it may see and change.
//
//   GET    /rest/v1/TABLE?select=a,b&col=op.value&order=col.desc.nullslast&limit=N&offset=M
//   POST   /rest/v1/TABLE?select=a,b        JSON object or array of objects
//   PATCH  /rest/v1/TABLE?col=op.value&select=a,b   JSON object of new values
//   POST   /rest/v1/rpc/NAME                JSON object of named parameters
//
// Filters: eq, neq, lt, lte, gt, gte, is (null, true, false), each optionally
// prefixed by "not.". "Prefer: return=representation" returns the rows written.
// Failures answer {"code", "message", "details", "hint"} with the database's codes,
// "PGRST205" for an unknown table and "PGRST202" for an unknown procedure.

#include "context.h"

namespace standin {

class RestService {
public:
    explicit RestService(Context& context) : context_(context) {}
    Reply handle(Request& request);

private:
    Reply select(const Request& request, const QByteArray& table);
    Reply insert(const Request& request, const QByteArray& table);
    Reply update(const Request& request, const QByteArray& table);
    Reply callProcedure(const Request& request, const QString& name);

    Context& context_;
};

}  // namespace standin
