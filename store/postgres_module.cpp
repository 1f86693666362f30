#include "store/postgres_module.h"

#include "store/full_text_index.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <dlfcn.h>

namespace store {

namespace {

constexpr char moduleFile[] = "libquillbench_postgres.so";
constexpr char versionEntry[] = "quillbench_postgres_version";
constexpr char connectEntry[] = "quillbench_postgres_connect";

using Version = decltype(&quillbench_postgres_version);
using Connect = decltype(&quillbench_postgres_connect);

// A store in place of one the engine could not be loaded for: every open()
// fails with the reason, nothing is read or written.
class UnavailableStore final : public Database, private FullTextIndex {
public:
    explicit UnavailableStore(QString problem) : problem_(std::move(problem)) {}

    bool open() override
    {
        qWarning().noquote() << QStringLiteral("quillbench: ") + problem_;
        return false;
    }
    Statement* prepare(const char*) override { return nullptr; }
    void report(const QString& problem) const override
    {
        qWarning().noquote() << QStringLiteral("quillbench: ") + problem;
    }
    FullTextIndex& fullText() override { return *this; }

protected:
    bool beginTransaction(Kind) override { return false; }
    bool commitTransaction(Kind) override { return false; }
    void rollbackTransaction() override {}

private:
    bool replace(int, const QString&) override { return false; }
    bool remove(int) override { return false; }
    bool search(const std::vector<FtsTerm>&, bool, QSet<int>&) override { return false; }
    bool verify(const ProblemSink&, const ProgressSink&) override { return false; }
    bool rebuild(qint64&) override { return false; }

    QString problem_;
};

// Loads the module once; the entry point, or nullptr and the reason.
Connect loadEngine(QString& problem)
{
    static QString failure;
    static const Connect connect = [] () -> Connect {
        const QString path = postgresModulePath();
        if (!QFileInfo::exists(path)) {
            failure = QStringLiteral("the PostgreSQL engine is not installed: %1 is missing").arg(path);
            return nullptr;
        }
        // Every symbol resolved now: a module that does not fit this
        // program is refused here, not when a missing one is first called.
        void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            failure = QStringLiteral("the PostgreSQL engine cannot be loaded: %1").arg(QString::fromLocal8Bit(dlerror()));
            return nullptr;
        }
        const auto refuse = [&](const QString& why) -> Connect {
            failure = QStringLiteral("the PostgreSQL engine cannot be loaded: %1 %2").arg(path, why);
            dlclose(module);
            return nullptr;
        };
        void* version = dlsym(module, versionEntry);
        void* connect = dlsym(module, connectEntry);
        if (!version || !connect)
            return refuse(QStringLiteral("has no %1").arg(QLatin1String(version ? connectEntry : versionEntry)));
        const char* built = reinterpret_cast<Version>(version)();
        if (std::strcmp(built, QUILLBENCH_VERSION) != 0)
            return refuse(QStringLiteral("is of quillbench %1, not %2")
                              .arg(QString::fromUtf8(built), QLatin1String(QUILLBENCH_VERSION)));
        return reinterpret_cast<Connect>(connect);
    }();
    problem = failure;
    return connect;
}

}  // namespace

QString postgresModulePath()
{
    // This code's own library: the executable when the core is linked in,
    // else the core's shared library.
    Dl_info info;
    QString folder;
    if (dladdr(reinterpret_cast<void*>(&postgresModulePath), &info) != 0 && info.dli_fname)
        folder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return folder + QLatin1Char('/') + QLatin1String(moduleFile);
}

std::shared_ptr<Database> connectPostgres(const QString& connectionString)
{
    QString problem;
    const Connect connect = loadEngine(problem);
    if (!connect)
        return std::make_shared<UnavailableStore>(problem);
    return std::shared_ptr<Database>(connect(connectionString));
}

}  // namespace store
