#include "SessionTestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <future>

using namespace varn;
using namespace varn::sessiontest;
using namespace std::chrono_literals;

namespace {

// Quitting interrupts every connection of the process for good, so this
// test has a program of its own.
TEST(SessionQuit, QuittingTheApplicationEndsARunningStatement)
{
    VARN_REQUIRE_POSTGRES();
    int argc = 1;
    char name[] = "postgres_session_quit";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    auto session = connectedSession();
    auto running = std::async(std::launch::async, [&] { session->execute(QStringLiteral("SELECT pg_sleep(30)")); });
    QTimer::singleShot(300, &application, &QCoreApplication::quit);
    application.exec();

    const auto quitAt = std::chrono::steady_clock::now();
    const auto error = thrownBy<SessionError>([&] { running.get(); });
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 5s);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("The connection was closed. "))) << error->text().toStdString();
    EXPECT_EQ(session->status(), ConnectionStatus::disconnected());

    // Nothing new starts to wait on the network either.
    PostgresSession late(serverConfig(), userPassword());
    const auto refused = thrownBy<SessionError>([&] { late.connect(); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->text().startsWith(QStringLiteral("The connection was closed. ")));
}

} // namespace
