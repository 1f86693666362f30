#pragma once

// libpq connection URIs for the benchmarks that make databases of
// their own on a server.

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <libpq-fe.h>

#include <string>

namespace pg_uri {

// `uri` (a libpq URI or key=value string) naming the database `name`
// instead, every other parameter kept; empty when `uri` cannot be read.
inline QString withDatabase(const QString& uri, const QString& name)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.toUtf8().constData(), &error);
    if (!options) {
        PQfreemem(error);
        return QString();
    }
    QUrlQuery query;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val && std::string(o->keyword) != "dbname")
            query.addQueryItem(QString::fromUtf8(o->keyword),
                               QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(o->val))));
    }
    PQconninfoFree(options);
    return QStringLiteral("postgresql:///%1?%2").arg(name, query.toString(QUrl::FullyEncoded));
}

}  // namespace pg_uri
