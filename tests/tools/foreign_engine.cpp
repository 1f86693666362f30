// An engine module as another quillbench version would have built it: the
// same entry points, another version. The loader must refuse it before
// calling anything else of it.

namespace store {
class Database;
}
class QString;

extern "C" __attribute__((visibility("default"))) const char* quillbench_postgres_version()
{
    return "0.0.0-other";
}

extern "C" __attribute__((visibility("default"))) store::Database* quillbench_postgres_connect(const QString&)
{
    return nullptr;
}
