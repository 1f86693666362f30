#include "store/store_location.h"

#include <QDir>
#include <QRegularExpression>

namespace store {

StoreLocation StoreLocation::fromEnvironment()
{
    const QString named = qEnvironmentVariable("QUILLBENCH_DB");
    return StoreLocation(named.isEmpty() ? defaultStoreFilePath() : named);
}

StoreLocation::StoreLocation(QString name) : name_(std::move(name)), connectionString_(store::isConnectionString(name_)) {}

bool isConnectionString(const QString& text)
{
    // libpq's two forms: a URI (its scheme in any letter case) or a list
    // of keyword=value pairs, which no store file path starts with.
    static const QRegularExpression form(QStringLiteral("^(postgres(ql)?://|\\s*[A-Za-z_]+\\s*=)"),
                                         QRegularExpression::CaseInsensitiveOption);
    return form.match(text).hasMatch();
}

QString defaultStoreFilePath()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || QDir::isRelativePath(home))
            return QString();
        dataHome = home + QStringLiteral("/.local/share");
    }
    return dataHome + QStringLiteral("/quillbench/notes.db");
}

}  // namespace store
