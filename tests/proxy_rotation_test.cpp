// The proxy list: reading one line into a client's proxy settings, the rotation over the list,
// and detail fetches of a worker going through real tinyproxies while search pages go direct.
#include <gtest/gtest.h>

#include <QUuid>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "PortalReplica.h"
#include "fetch/FetchWorker.h"
#include "fetch/ProxyRotation.h"
#include "run/RecordedRunReport.h"
#include "support/TestSupport.h"
#include "support/TinyProxy.h"

using replica::PortalReplica;
using replica::Request;
using replica::Response;
using replica::RouteTable;

namespace {

using Proxy = HttpClient::Proxy;

Proxy Applied(const QString& line, const Proxy& before = {}) {
    HttpClient client;
    client.setProxy(before);
    ApplyProxy(client, line);
    return client.proxy();
}

void ExpectProxy(const Proxy& actual, const QString& host, const QString& port, const QString& user,
                 const QString& password) {
    EXPECT_EQ(actual.host.toStdString(), host.toStdString());
    EXPECT_EQ(actual.port.toStdString(), port.toStdString());
    EXPECT_EQ(actual.user.toStdString(), user.toStdString());
    EXPECT_EQ(actual.password.toStdString(), password.toStdString());
}

TEST(ApplyProxyTest, FourFieldFormWithAFifthIgnoredAndDelimitedTextRules) {
    ExpectProxy(Applied("10.0.0.1:3128:login:secret"), "10.0.0.1", "3128", "login", "secret");
    ExpectProxy(Applied("10.0.0.1:3128:login:secret:extra"), "10.0.0.1", "3128", "login", "secret");
    // Spaces around the line are trimmed; a space inside splits a field like ":" does.
    ExpectProxy(Applied("  \t10.0.0.1:3128:login:secret \r"), "10.0.0.1", "3128", "login",
                "secret");
    ExpectProxy(Applied("10.0.0.1 3128 : login:secret"), "10.0.0.1", "3128", "login", "secret");
    // A quoted field keeps its ":" and spaces; a doubled quote stands for one.
    ExpectProxy(Applied(R"(10.0.0.1:3128:"log in":"p:a""ss")"), "10.0.0.1", "3128", "log in",
                "p:a\"ss");
    // Two ":" in a row give an empty field, so there are four fields without a port.
    ExpectProxy(Applied("10.0.0.1::login:secret"), "10.0.0.1", "", "login", "secret");
    // A ":" at the very end gives an empty last field.
    ExpectProxy(Applied("10.0.0.1:3128:login:"), "10.0.0.1", "3128", "login", "");
}

TEST(ApplyProxyTest, AtFormAndSchemePrefix) {
    // Further colons of the credentials belong to the password.
    ExpectProxy(Applied("login:pa:ss@10.0.0.2:8080"), "10.0.0.2", "8080", "login", "pa:ss");
    ExpectProxy(Applied("login@10.0.0.2"), "10.0.0.2", "", "login", "");
    ExpectProxy(Applied("http://login:secret@10.0.0.2:8080"), "10.0.0.2", "8080", "login",
                "secret");
    ExpectProxy(Applied(" socks5://10.0.0.1:1080:login:secret "), "10.0.0.1", "1080", "login",
                "secret");
}

TEST(ApplyProxyTest, ShortEmptyAndBlankLinesGoDirectAndKeepCredentials) {
    const Proxy before{"10.9.9.9", "9999", "old", "oldpass"};
    // Fewer than four fields, an empty line and a blank line: no proxy host.
    ExpectProxy(Applied("10.0.0.1:3128", before), "", "", "old", "oldpass");
    ExpectProxy(Applied("", before), "", "", "old", "oldpass");
    ExpectProxy(Applied("   ", before), "", "", "old", "oldpass");
    // A line without a user changes only the address.
    ExpectProxy(Applied("@10.0.0.3:81", before), "10.0.0.3", "81", "old", "oldpass");
    ExpectProxy(Applied("10.0.0.3:81::", before), "10.0.0.3", "81", "old", "oldpass");
}

TEST(NextProxyTest, WalksTheListAndWraps) {
    const QStringList list{"a", "b", "c"};
    std::atomic<qint32> cursor{-1};
    QStringList taken;
    for (int i = 0; i < 5; ++i) {
        taken << NextProxy(list, cursor);
    }
    EXPECT_EQ(taken, (QStringList{"a", "b", "c", "a", "b"}));
    EXPECT_EQ(cursor.load(), 1);

    std::atomic<qint32> untouched{-1};
    EXPECT_EQ(NextProxy({}, untouched), QString());
    EXPECT_EQ(untouched.load(), -1);
}

TEST(NextProxyTest, ConcurrentCallsShareTheRotationWithoutLostUpdates) {
    // Each line is taken exactly equally often: a lost update would hand one line out twice
    // and skip another.
    QStringList list;
    for (int i = 0; i < 7; ++i) {
        list << QString::number(i);
    }
    constexpr int kThreads = 8;
    constexpr int kCallsEach = 7 * 2000;
    std::atomic<qint32> cursor{-1};
    std::vector<std::vector<int>> counts(kThreads, std::vector<int>(7, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                ++counts[t][NextProxy(list, cursor).toInt()];
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int line = 0; line < 7; ++line) {
        int total = 0;
        for (int t = 0; t < kThreads; ++t) {
            total += counts[t][line];
        }
        EXPECT_EQ(total, kThreads * kCallsEach / 7) << "line " << line;
    }
}

// Holds each request at the replica until the test has looked at the proxies, so every
// attempt can be matched with the proxy it went through.
class RequestGate {
public:
    void arrive() {
        std::unique_lock lock(mutex_);
        const int mine = ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ >= mine; });
    }
    bool waitArrived(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        released_ = 1 << 20;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int released_ = 0;
};

class ProxyFetchTest : public ::testing::Test {
protected:
    ProxyFetchTest() : timing_(ScopedTiming::Scaled(20)) {
        replica_.setHandler([this](const Request& request) {
            gate_.arrive();
            // Every attempt opens a connection of its own, so every proxied one opens a tunnel.
            Response response = routes_.handle(request);
            response.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
            return response;
        });
    }

    ~ProxyFetchTest() override {
        gate_.releaseAll();
        for (FetchWorker* worker : lists_.runningWorkers + lists_.finishedWorkers) {
            delete worker;
        }
    }

    void SetUp() override {
        if (!TinyProxy::Installed()) {
            GTEST_SKIP() << "tinyproxy is not installed";
        }
        for (int i = 0; i < 3; ++i) {
            QString error;
            ASSERT_TRUE(proxies_[i].start(
                {QStringLiteral("user%1").arg(i), QStringLiteral("pw%1").arg(i), {replica_.port()}},
                &error))
                << error.toStdString();
        }
    }

    // The run-wide state as a run's set-up makes it.
    std::shared_ptr<RunShared> NewRunShared(const QStringList& proxyList) {
        auto shared = std::make_shared<RunShared>(QStringLiteral("QuorvaneTest-") +
                                                  QUuid::createUuid().toString(QUuid::Id128));
        shared->log = &view_;
        shared->useProxy = true;
        shared->proxies = proxyList;
        return shared;
    }

    QString ProxyLine(int i) const {
        return QStringLiteral("127.0.0.1:%1:user%2:\"pw%2\"").arg(proxies_[i].port()).arg(i);
    }

    FetchWorker* Start(const std::shared_ptr<RunShared>& shared, const QString& url) {
        auto* worker = new FetchWorker(shared, &lists_);
        worker->url = url;
        {
            std::lock_guard lock(shared->listsLock);
            lists_.runningWorkers.append(worker);
        }
        worker->start();
        return worker;
    }

    // How many tunnels each proxy has opened so far.
    std::vector<int> Tunnels() const {
        std::vector<int> counts;
        for (const TinyProxy& proxy : proxies_) {
            counts.push_back(
                static_cast<int>(proxy.log().count(QStringLiteral("CONNECT 127.0.0.1:"))));
        }
        return counts;
    }

    // Lets the next `attempts` requests through one by one and tells, for each, which proxy
    // opened a tunnel for it (-1: none, the request came directly). `before` is the count of
    // tunnels taken before the worker started.
    std::vector<int> ProxiesOfAttempts(int attempts, std::vector<int> before) {
        std::vector<int> used;
        for (int a = 0; a < attempts; ++a) {
            if (!gate_.waitArrived(++passed_)) {
                ADD_FAILURE() << "attempt " << a + 1 << " did not arrive";
                break;
            }
            const std::vector<int> now = Tunnels();
            int which = -1;
            for (int i = 0; i < 3; ++i) {
                if (now[i] > before[i]) {
                    EXPECT_EQ(which, -1) << "two tunnels for one attempt";
                    which = i;
                }
            }
            before = now;
            used.push_back(which);
            gate_.release();
        }
        return used;
    }

    QString CardUrl(int id) const {
        return replica_.url() + QStringLiteral(
                                    "/epz/contract/contractCard/common-info.html?"
                                    "reestrNumber=%1")
                                    .arg(id);
    }

    ScopedTiming timing_;
    RequestGate gate_;
    RouteTable routes_;
    PortalReplica replica_;
    RecordedRunReport view_;
    TinyProxy proxies_[3];
    WorkerLists lists_;
    int passed_ = 0;  // requests let through the gate so far
};

const QByteArray kCardPage = "<html><body>Сведения о контракте</body></html>";

TEST_F(ProxyFetchTest, DetailAttemptsTakeTheLinesInTurnAndANewRunStartsAtTheTop) {
    // Four failures and then the page: five attempts of one worker.
    const QByteArray target = "/epz/contract/contractCard/common-info.html?reestrNumber=1";
    for (int i = 0; i < 4; ++i) {
        routes_.addExact(target, Response::Status(500, "Internal Server Error"));
    }
    routes_.addExact(target, Response::Ok(kCardPage));

    const QStringList list{ProxyLine(0), ProxyLine(1), ProxyLine(2)};
    auto shared = NewRunShared(list);
    std::vector<int> before = Tunnels();
    FetchWorker* worker = Start(shared, CardUrl(1));
    EXPECT_EQ(ProxiesOfAttempts(5, before), (std::vector<int>{0, 1, 2, 0, 1}));
    ASSERT_TRUE(worker->wait(20000));
    EXPECT_EQ(worker->result, FetchWorker::kCardPage);
    // The proxy's credentials never reach the portal.
    for (const Request& request : replica_.requests()) {
        EXPECT_TRUE(request.header("Proxy-Authorization").isEmpty());
    }

    // The next run begins again with the first line.
    auto next = NewRunShared(list);
    routes_.addExact("/epz/contract/contractCard/common-info.html?reestrNumber=2",
                     Response::Ok(kCardPage));
    before = Tunnels();
    FetchWorker* again = Start(next, CardUrl(2));
    EXPECT_EQ(ProxiesOfAttempts(1, before), (std::vector<int>{0}));
    ASSERT_TRUE(again->wait(20000));
    EXPECT_EQ(again->result, FetchWorker::kCardPage);
}

TEST_F(ProxyFetchTest, ShortAndBlankLinesAndSearchPagesGoDirect) {
    const QByteArray target = "/epz/contract/contractCard/common-info.html?reestrNumber=3";
    for (int i = 0; i < 3; ++i) {
        routes_.addExact(target, Response::Status(503, "Service Unavailable"));
    }
    routes_.addExact(target, Response::Ok(kCardPage));
    // A two-field line, a blank line, an empty line, then a proxy of the "@" form behind a
    // scheme. (tinyproxy takes no ":" in a password; the reading of one is checked above.)
    const QStringList list{QStringLiteral("127.0.0.1:%1").arg(proxies_[0].port()),
                           QStringLiteral("   "), QString(),
                           QStringLiteral("http://user2:pw2@127.0.0.1:%1").arg(proxies_[2].port())};
    auto shared = NewRunShared(list);
    std::vector<int> before = Tunnels();
    FetchWorker* worker = Start(shared, CardUrl(3));
    EXPECT_EQ(ProxiesOfAttempts(4, before), (std::vector<int>{-1, -1, -1, 2}));
    ASSERT_TRUE(worker->wait(20000));
    EXPECT_EQ(worker->result, FetchWorker::kCardPage);

    // A search page never takes a line, whatever the list holds.
    const QByteArray search = "/epz/contract/search/results.html?morphology=on";
    routes_.addExact(search, Response::Ok("<html><body>Реестр контрактов</body></html>"));
    const qint32 cursor = shared->proxyCursor.load();
    before = Tunnels();
    FetchWorker* searchWorker = Start(shared, replica_.url() + QString::fromLatin1(search));
    EXPECT_EQ(ProxiesOfAttempts(1, before), (std::vector<int>{-1}));
    ASSERT_TRUE(searchWorker->wait(20000));
    EXPECT_EQ(searchWorker->result, FetchWorker::kSearchPage);
    EXPECT_EQ(shared->proxyCursor.load(), cursor);
}

}  // namespace
