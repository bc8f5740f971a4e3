// 8 worker threads share the one handle: writes of the same new key at once must neither fail nor be
// lost, and read-modify-write under an immediate transaction must not lose updates.
#include <atomic>
#include <thread>

#include "fixture.hpp"

using namespace zorovuder::services::internal_db;

TEST_F(InternalDbTest, ConcurrentUpsertsOfTheSameNewKeysNeverFail) {
    init_internal_db();
    constexpr int kThreads = 8, kKeys = 60;
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                try {
                    const std::string key = "k" + std::to_string(k);
                    set_setting(key, "t" + std::to_string(t));
                    set_user_storage("ann", key, "t" + std::to_string(t));
                    if (!get_setting(key) || !get_user_storage("ann", key)) ++failures;
                } catch (const std::exception& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto s = get_internal_engine().session();
    auto st = s.prepare("SELECT COUNT(*) FROM user_storage WHERE username = 'ann'");
    st.step();
    EXPECT_EQ(st.column_int(0), kKeys);
    for (int k = 0; k < kKeys; ++k) EXPECT_TRUE(get_setting("k" + std::to_string(k))->starts_with("t"));
}

TEST_F(InternalDbTest, ImmediateTransactionsSerialiseReadModifyWrite) {
    init_internal_db();
    constexpr int kThreads = 8, kIncrements = 40;
    set_user_storage("ann", "counter", std::string("0"));
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                try {
                    auto s = get_internal_engine().session();
                    Transaction tx(s, Transaction::Kind::immediate);
                    const int v = std::stoi(get_user_storage(s, "ann", "counter").value_or("0"));
                    set_user_storage(s, "ann", "counter", std::to_string(v + 1));
                    tx.commit();
                } catch (const std::exception& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(get_user_storage("ann", "counter"), std::to_string(kThreads * kIncrements));
}

TEST_F(InternalDbTest, ConcurrentCreateUserOfOneNameHasOneWinner) {
    init_internal_db();
    std::atomic<int> created{0}, exists{0}, other{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) {
        ts.emplace_back([&] {
            try {
                create_user("carla", "pw");
                ++created;
            } catch (const UserExistsError&) {
                ++exists;
            } catch (...) {
                ++other;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(exists.load(), 7);
    EXPECT_EQ(other.load(), 0);
}

TEST_F(InternalDbTest, ConcurrentInitRunsTheFirstRunOnce) {
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&] {
            try {
                init_internal_db();
            } catch (...) {
                ++failures;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(list_users().size(), 1u);
    EXPECT_TRUE(verify_password(read_all(root() / "initial_admin_password.txt"), get_user("admin")->password_hash));
}
