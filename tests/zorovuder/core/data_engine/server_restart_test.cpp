// A lab-database server stopped and started again under the pool: reads fail (or the tree is empty)
// while it is down and work again afterwards, without restarting the program. Runs its own MariaDB
// server so that stopping it disturbs no other test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "memory_store.hpp"
#include "support/test_servers.hpp"
#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/services/db_service/engine.hpp"

// POSIX leaves it to the program to declare this. It is passed on so that child processes inherit
// the environment.
extern char** environ;

namespace db = zorovuder::services::db_service;
using namespace zorovuder::core::data_engine;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

namespace {

// The first executable candidate wins, and empty text means that none was found.
std::string find_exe(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates)
    if (access(c, X_OK) == 0) return c;
  return "";
}

// Starts a program with its output going to the log and returns its pid, or -1 on failure. The
// first argument must be a full path, because posix_spawn does not search PATH.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the call. The cast is needed because posix_spawn
  // takes non-const strings.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // This must follow the opening of the log on descriptor 1, so that stderr joins stdout in the
  // same file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Blocks until the child ends and reaps it. A child ended by a signal gives -1, not an exit code.
int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname then reads which one it
// was.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Owns a server process and its temporary directory. The data directory and port stay the same
// across stop() and start(), so a URL handed out earlier is still valid after a restart. The
// destructor stops the server before dir_ is destroyed.
class PrivateMariaDb {
 public:
  // Returns false when a program is missing, the installation fails or the server never answers.
  // The test then skips.
  bool start_fresh() {
    mysqld_ = find_exe({"/usr/sbin/mariadbd", "/usr/sbin/mysqld", "/usr/bin/mariadbd"});
    std::string install = find_exe({"/usr/bin/mariadb-install-db", "/usr/bin/mysql_install_db"});
    if (mysqld_.empty() || install.empty()) return false;
    user_ = getpwuid(getuid())->pw_name;
    std::filesystem::create_directories(dir_ / "data");
    pid_t p = spawn({install, "--no-defaults", "--datadir=" + (dir_ / "data").string(), "--skip-test-db",
                     "--auth-root-authentication-method=normal", "--user=" + user_},
                    (dir_ / "install.log").string());
    if (p < 0 || wait_exit(p) != 0) return false;
    port_ = free_port();
    return start();
  }
  bool start() {
    // --no-defaults must come first and keeps the machine's own configuration out.
    // --skip-grant-tables lets the root URL log in without a password.
    pid_ = spawn({mysqld_, "--no-defaults", "--user=" + user_, "--datadir=" + (dir_ / "data").string(),
                  "--socket=" + (dir_ / "s.sock").string(), "--port=" + std::to_string(port_), "--bind-address=127.0.0.1",
                  "--skip-grant-tables", "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
                  "--pid-file=" + (dir_ / "m.pid").string(), "--log-error=" + (dir_ / "error.log").string()},
                 (dir_ / "server.log").string());
    if (pid_ < 0) return false;
    // Up to 300 attempts with pauses of 100 ms allow about 30 seconds for startup. The mysql
    // database is used because lab does not exist yet on the first start.
    for (int i = 0; i < 300; ++i) {
      try {
        db::open_session(url("mysql")).execute("SELECT 1");
        return true;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    // SIGTERM asks for an orderly shutdown. Waiting for the exit ensures that the port and data
    // files are released before start() uses them again.
    kill(pid_, SIGTERM);
    wait_exit(pid_);
    // Makes a second stop(), such as the destructor's, do nothing.
    pid_ = -1;
  }
  ~PrivateMariaDb() { stop(); }
  std::string url(const std::string& database) const {
    return "mysql://root@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }

 private:
  TempDir dir_{"halvex-mariadb"};
  std::string mysqld_, user_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace

TEST(ServerRestart, PoolRecoversWithoutRestartingTheProgram) {
  PrivateMariaDb server;
  if (!server.start_fresh()) {
    halvex::testing::report_missing("A private MariaDB server (mariadbd, mariadb-install-db)");
    GTEST_SKIP();
  }
  {
    auto s = db::open_session(server.url("mysql"));
    s.execute("CREATE DATABASE lab");
  }
  {
    // One sample with a measurement and a template is the least that gives a tree, since samples
    // without templates are not listed.
    auto s = db::open_session(server.url("lab"));
    s.execute("CREATE TABLE Samples (sample_id INT PRIMARY KEY, name VARCHAR(50))");
    s.execute("CREATE TABLE Measurements (measurement_id INT PRIMARY KEY, sample_id INT, comment VARCHAR(50), "
              "created_at DATETIME)");
    s.execute("CREATE TABLE Templates (template_id INT PRIMARY KEY, measurement_id INT, template_name VARCHAR(50))");
    s.execute("INSERT INTO Samples VALUES (1, 'Alpha')");
    s.execute("INSERT INTO Measurements VALUES (10, 1, 'c', '2024-01-01 00:00:00')");
    s.execute("INSERT INTO Templates VALUES (100, 10, 'Grid')");
  }
  StoreScope store;
  ScopedEnv url("DB_URL", server.url("lab"));
  // With caching on, the tree read before the stop could hide the outage.
  ScopedEnv ttl("HALVEX_METADATA_CACHE_TTL_SECONDS", "0");
  db::reset_engine();
  ASSERT_EQ(sample_tree_samples_page({}, 0, 20).second, 1);
  ASSERT_EQ(db::fetch_all("SELECT name FROM Samples").size(), 1u);  // the pool now holds an open connection

  server.stop();
  auto [rows, total] = sample_tree_samples_page({}, 0, 20);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(total, 0);
  // The tree query turns the outage into an empty result, but a direct read must report it as an
  // operational error.
  try {
    db::fetch_all("SELECT name FROM Samples");
    ADD_FAILURE() << "a read against a stopped server must fail";
  } catch (const db::DbError& e) {
    EXPECT_TRUE(e.operational()) << e.what();
  }

  ASSERT_TRUE(server.start());
  EXPECT_EQ(sample_tree_samples_page({}, 0, 20).second, 1);
  // The pool's old connection died with the first server, so this read succeeds only if it is
  // replaced.
  auto names = db::fetch_all("SELECT name FROM Samples");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(db::to_text(names[0].get("name")), "Alpha");
  db::reset_engine();
}
