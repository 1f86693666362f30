// Test entry point: some tests start child processes through QProcess,
// which wants an application object.

#include "support/postgres_server.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A PostgreSQL server started because no CTest fixture gave one.
    pgtest::stopProcessServer();
    return result;
}
