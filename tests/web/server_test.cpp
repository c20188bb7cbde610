// The window's server on a real socket: a real model, user-interface thread
// and dialog procedures, driven by a real HTTP client.
#include "web/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/temp_root.h"
#include "web/session.h"
#include "web/task_pool.h"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using testsupport::TempRoot;
using testsupport::WriteFile;

// State one thread writes and another waits for.
template <typename T>
class Watched {
 public:
  template <typename F>
  void Update(F f) {
    std::lock_guard<std::mutex> lock(mutex_);  // guards: value_
    f(value_);
    changed_.notify_all();
  }
  // Waits for pred, up to a bound far beyond any normal delay.
  template <typename P>
  bool Wait(P pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return pred(value_); });
  }
  T Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;  // guards: value_
  std::condition_variable changed_;
  T value_{};
};

// A viewer-like dialog "120", a modal "117" opened by About (40006), and a
// command 7 of "120" that asks a question in a message box.
class Procedures : public DialogProcedures {
 public:
  Procedures(WindowModel& model, UiThread& ui) : model_(model), ui_(ui) {}
  void Command(const std::string& dialog, int id) override {
    if (dialog == "main" && id == 40006) {
      Dialog about;
      about.key = "117";
      about.modal = true;
      model_.Open(std::move(about));
    } else if (dialog == "117") {
      model_.Close("117");
    } else if (dialog == "120" && id == 7) {
      const int answer = ui_.MessageBox("Sure?", "Varnox", {"OK", "Cancel"});
      model_.SetText("120", 1022, "after");
      Record("answer:" + std::to_string(answer));
    }
    Record(dialog + ":" + std::to_string(id));  // once done
  }
  void SelectionChanged(const std::string& dialog, int control) override {
    Record("select " + dialog + ":" + std::to_string(control));
  }
  bool WaitFor(const std::string& entry) {
    return log.Wait([&](const auto& l) { return std::count(l.begin(), l.end(), entry) > 0; });
  }
  Watched<std::vector<std::string>> log;

 private:
  void Record(const std::string& entry) {
    log.Update([&](auto& l) { l.push_back(entry); });
  }
  WindowModel& model_;
  UiThread& ui_;
};

// An event stream read on a thread of its own, until the server ends it or
// stopAfter has come.
struct EventReader {
  struct Seen {
    std::string text, type;
    bool ended = false;
  };
  EventReader(int port, const std::string& token, std::string stopAfter = {}) {
    thread = std::thread([this, port, token, stopAfter] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(60, 0);
      // As a browser asks: compressed, the events would wait in a buffer.
      const httplib::Headers headers = {{"Authorization", "Bearer " + token},
                                        {"Accept-Encoding", "gzip, deflate, br"}};
      auto res =
          cli.Get("/api/events", headers, [this, stopAfter](const char* data, std::size_t size) {
            bool more = true;
            seen.Update([&](Seen& s) {
              s.text.append(data, size);
              more = stopAfter.empty() || s.text.find(stopAfter) == s.text.npos;
            });
            return more;
          });
      const std::string type = res ? res->get_header_value("Content-Type") : "";
      seen.Update([&](Seen& s) { s.type = type, s.ended = true; });
    });
  }
  ~EventReader() { thread.join(); }
  bool WaitFor(const std::string& part) {
    return seen.Wait([&](const Seen& s) { return s.text.find(part) != s.text.npos; });
  }
  bool WaitEnded() {
    return seen.Wait([](const Seen& s) { return s.ended; });
  }
  Watched<Seen> seen;
  std::thread thread;
};

class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest() {
    Dialog viewer;
    viewer.key = "120";
    viewer.Add(1022, ControlKind::kEdit, "0");
    viewer.Add(1010, ControlKind::kList).lines = {"a", "b", "c"};
    viewer.Add(1011, ControlKind::kCheck, "SMS");
    viewer.Add(1050, ControlKind::kMultiList).lines = {"x", "y", "z"};
    model_.Open(std::move(viewer));
  }
  void Start(std::chrono::milliseconds abandonAfter = 60s) {
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.pageFile = [this] { return pageFile_; };
    options.helpFile = [this] { return root_ / "help.htm"; };
    options.abandonAfter = abandonAfter;
    server_ = std::make_unique<WebServer>(model_, ui_, procedures_, options);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    cli_->set_url_encode(false);
  }
  httplib::Headers Auth() { return {{"Authorization", "Bearer " + server_->Token()}}; }
  httplib::Result Post(const std::string& path, const std::string& body) {
    return cli_->Post(path.c_str(), Auth(), body, "application/json");
  }
  nlohmann::json Window() { return nlohmann::json::parse(cli_->Get("/api/window", Auth())->body); }

  TempRoot root_;
  std::string pageFile_;  // set before the server starts
  WindowModel model_;
  UiThread ui_{model_};
  Procedures procedures_{model_, ui_};
  std::unique_ptr<WebServer> server_;
  std::unique_ptr<httplib::Client> cli_;
};

TEST_F(WebServerTest, RefusalsChangeNothingAndAcceptedFormsPass) {
  Start();
  const std::string port = std::to_string(server_->Port());
  const std::string token = server_->Token();
  // With the bearer token and these headers; a body makes it a POST.
  const auto a = [&](httplib::Headers h = {}) {
    h.emplace("Authorization", "Bearer " + token);
    return h;
  };
  struct Case {
    int status;
    std::string path, body;
    httplib::Headers headers;
  };
  const std::string cmd = "/api/command", sel = "/api/select", win = "/api/window";
  const Case cases[] = {
      {401, win, "", {}},
      {401, win, "", {{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}}},
      {401, win, "", {{"Cookie", "varnox_session=" + token + "0"}}},
      {401, win + "?token=00", "", {}},
      {401, cmd, R"({"dialog": "main", "id": 40004})", {}},
      {403, win, "", a({{"Host", "evil.example:" + port}})},
      {403, win, "", a({{"Host", "192.168.1.2:" + port}})},
      {403, win, "", a({{"Host", "127.0.0.1:1"}})},
      {403, cmd, R"({"dialog": "120", "id": 1, "controls": {"1022": {"text": "7"}}})",
       a({{"Origin", "http://evil.example"}})},
      {403, cmd, R"({"dialog": "120", "id": 1})", a({{"Origin", "null"}})},
      {405, cmd, "", a()},
      {405, sel, "", a()},
      {405, win, "{}", a()},
      {400, cmd, "[]", a()},
      {400, cmd, "x", a()},
      {400, cmd, R"({"dialog": 120, "id": 1})", a()},
      {400, cmd, R"({"dialog": "120", "id": "1"})", a()},
      {400, cmd, R"({"dialog": "120", "id": 1, "controls": [1]})", a()},
      // A bad value after a good one: the good one is not set either.
      {400, cmd, R"({"dialog": "120", "id": 1, "controls": {"1022": {"text": "7"},
                     "1050": {"selected": [1, 9]}}})",
       a()},
      {400, sel, R"({"dialog": "120", "control": 1010, "index": 3})", a()},
      {400, sel, R"({"dialog": "120", "control": 1050, "index": 0})", a()},
      {400, sel, R"({"dialog": "120", "control": 1050, "indexes": [0, 3]})", a()},
      {404, cmd, R"({"dialog": "999", "id": 1})", a()},
      {404, sel, R"({"dialog": "117", "control": 1, "index": 0})", a()},
      {404, cmd, R"({"dialog": "messagebox", "id": 1})", a()},
      {404, "/nothing", "", a()},
      // The accepted forms pass.
      {200, win, "", a({{"Host", "localhost:" + port}})},
      {200, win, "", {{"Cookie", "a=b; varnox_session=" + token}}},
      {200, sel, R"({"dialog": "120", "control": 1010, "index": -1})",
       a({{"Origin", "http://localhost:" + port}})},
  };
  for (const Case& c : cases) {
    httplib::Client cli("127.0.0.1", server_->Port());
    auto res = c.body.empty() ? cli.Get(c.path.c_str(), c.headers)
                              : cli.Post(c.path.c_str(), c.headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
    EXPECT_FALSE(res->body.empty()) << c.path;
  }
  EXPECT_EQ(model_.Text("120", 1022), "0");
  EXPECT_TRUE(model_.Selection("120", 1050).empty());
  EXPECT_EQ(procedures_.log.Get(), std::vector<std::string>{"select 120:1010"});
}

TEST_F(WebServerTest, ModalDialogRefusesOtherDialogsUntilClosed) {
  Start();
  auto res = Post("/api/command", R"({"dialog": "main", "id": 40006})");
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body)["modal"], "117");
  for (const char* body : {R"({"dialog": "120", "id": 1, "controls": {"1022": {"text": "9"}}})",
                           R"({"dialog": "main", "id": 40004})"}) {
    EXPECT_EQ(Post("/api/command", body)->status, 409) << body;
  }
  EXPECT_EQ(Post("/api/select", R"({"dialog": "120", "control": 1010, "index": 1})")->status, 409);
  EXPECT_EQ(model_.Text("120", 1022), "0");
  EXPECT_EQ(model_.Selected("120", 1010), -1);

  res = Post("/api/command", R"({"dialog": "117", "id": 2})");
  EXPECT_TRUE(nlohmann::json::parse(res->body)["modal"].is_null());
  res = Post("/api/command", R"({"dialog": "120", "id": 1, "controls": {"1022": {"text": "9"},
                                 "1011": {"checked": true}, "1050": {"selected": [2, 0]}}})");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(model_.Text("120", 1022), "9");
  EXPECT_TRUE(model_.Checked("120", 1011));
  EXPECT_EQ(Post("/api/select", R"({"dialog": "120", "control": 1050, "indexes": [2, 1]})")->status,
            200);
  EXPECT_EQ(model_.Selection("120", 1050), (std::vector<int>{1, 2}));
  EXPECT_EQ(procedures_.log.Get(),
            (std::vector<std::string>{"main:40006", "117:2", "120:1", "select 120:1050"}));
}

TEST_F(WebServerTest, StartUpTokenBecomesACookie) {
  Start();
  {
    ServerOptions taken;  // a second server on the same port is refused
    taken.port = server_->Port();
    WebServer second(model_, ui_, procedures_, taken);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(taken.port)), std::string::npos) << error;
  }
  const std::string token = server_->Token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const auto& [path, location] : std::vector<std::pair<std::string, std::string>>{
           {"/?token=" + token, "/"},
           {"/api/window?token=" + token, "/api/window"},
           {"//evil.example/x?token=" + token, "/evil.example/x"}}) {
    auto res = cli_->Get(path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303) << path;
    EXPECT_EQ(res->get_header_value("Location"), location);
    EXPECT_EQ(res->get_header_value("Set-Cookie"),
              "varnox_session=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  }
  auto res = cli_->Get("/", {{"Cookie", "varnox_session=" + token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("<html"), std::string::npos);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
            "default-src 'self'; frame-src 'self'; img-src 'self' data:; style-src 'self'; "
            "script-src 'self'; connect-src 'self'");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
}

TEST_F(WebServerTest, NoRequestPathReachesTheFileSystem) {
  pageFile_ = root_ / "cmsg.htm";  // not written yet
  Start();
  for (const char* path : {"/assets/../CMakeLists.txt", "/assets/%2e%2e/%2e%2e/CMakeLists.txt",
                           "/assets/..%2f..%2fCMakeLists.txt", "/assets/%2fetc%2fpasswd",
                           "/assets//etc/passwd", "/assets/", "/assets", "/assets/index.html%00",
                           "/assets/./index.html", "/assets/INDEX.HTML", "/../../../../etc/passwd",
                           "/%2e%2e/%2e%2e/etc/passwd", "/page/../../etc/passwd", "/index.html"}) {
    auto res = cli_->Get(path, Auth());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
  }
  auto res = cli_->Get("/assets/index.html", Auth());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The page and the help page: only the files the program names.
  const std::pair<const char*, const char*> files[] = {
      {"/page", "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:"},
      {"/help", "default-src 'none'; style-src 'unsafe-inline'; img-src data:"}};
  for (const auto& [path, policy] : files) {
    EXPECT_EQ(cli_->Get(path, Auth())->status, 404) << path;
  }
  ASSERT_TRUE(WriteFile(root_ / "cmsg.htm", "<h1>Message</h1>"));
  ASSERT_TRUE(WriteFile(root_ / "help.htm", "<h1>Help</h1>"));
  for (const auto& [path, policy] : files) {
    res = cli_->Get(path, Auth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), policy) << path;
    EXPECT_NE(res->body.find("</h1>"), std::string::npos);
  }
}

TEST_F(WebServerTest, EventStreamTellsStatusChangesAndBye) {
  Start();
  EventReader events(server_->Port(), server_->Token());
  ASSERT_TRUE(events.WaitFor(": connected"));
  model_.ShowStatus("Checking \"3\"");
  model_.SetText("120", 1022, "5");
  EXPECT_TRUE(events.WaitFor("event: status\ndata: {\"text\":\"Checking \\\"3\\\"\"}\n\n"));
  EXPECT_TRUE(events.WaitFor("event: changed\ndata: {\"dialogs\":[\"120\"]}\n\n"));
  server_->Stop();
  EXPECT_TRUE(events.WaitFor("event: bye\n"));
  EXPECT_TRUE(events.WaitEnded());
  EXPECT_EQ(events.seen.Get().type, "text/event-stream");
}

TEST_F(WebServerTest, MessageBoxAnsweredThroughCommandLetsTheProcedureGoOn) {
  Start();
  auto res = Post("/api/command", R"({"dialog": "120", "id": 7})");
  ASSERT_TRUE(res);
  const auto box = nlohmann::json::parse(res->body)["messageBox"];
  EXPECT_EQ(box["text"], "Sure?");
  EXPECT_EQ(box["buttons"], (nlohmann::json{"OK", "Cancel"}));
  EXPECT_EQ(Post("/api/command", R"({"dialog": "main", "id": 40004})")->status, 409);
  EXPECT_EQ(Post("/api/command", R"({"dialog": "messagebox", "id": 3})")->status, 400);
  res = Post("/api/command", R"({"dialog": "messagebox", "id": 1})");
  ASSERT_EQ(res->status, 200);
  const auto model = nlohmann::json::parse(res->body);
  EXPECT_TRUE(model["messageBox"].is_null());
  EXPECT_EQ(model["dialogs"]["120"]["controls"]["1022"]["text"], "after");
  EXPECT_TRUE(procedures_.WaitFor("answer:1"));
}

TEST_F(WebServerTest, AbandonedModalAndMessageBoxEndAsByCancel) {
  Start(300ms);
  {
    // The stream ends once it has seen the dialog open: the browser is gone.
    EventReader events(server_->Port(), server_->Token(), "\"117\"");
    ASSERT_TRUE(events.WaitFor(": connected"));
    ASSERT_EQ(Post("/api/command", R"({"dialog": "main", "id": 40006})")->status, 200);
    ASSERT_TRUE(events.WaitEnded());
  }
  EXPECT_TRUE(procedures_.WaitFor("117:2"));
  EXPECT_FALSE(model_.IsOpen("117"));
  ASSERT_EQ(Post("/api/command", R"({"dialog": "120", "id": 7})")->status, 200);
  EXPECT_TRUE(procedures_.WaitFor("answer:2"));
  EXPECT_TRUE(Window()["messageBox"].is_null());
}

// Which Host and Origin values each listening address lets in.
TEST(SessionTest, HostAndOriginFollowTheListeningAddress) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::string machine = std::string(name) + ":8740";
  struct Case {
    const char* listen;
    int port;
    std::vector<std::string> accepted, refused;
  };
  const Case cases[] = {
      {"127.0.0.1",
       8740,
       {"127.0.0.1:8740", "LocalHost:8740"},
       {"localhost", "127.0.0.1:8741", "10.0.0.2:8740", "[::1]:8740", machine, ""}},
      {"0.0.0.0",
       8740,
       {"10.0.0.2:8740", "[fe80::1]:8740", machine, "localhost:8740"},
       {"evil.example:8740", "10.0.0.2:1", "10.0.0.2", "1.2.3.4.5:8740", "[zz]:8740"}},
      {"192.168.1.5", 80, {"192.168.1.5", "192.168.1.5:80"}, {"192.168.1.5:8740"}},
  };
  for (const Case& c : cases) {
    const Session session(std::string(32, 'a'), c.listen, c.port);
    for (bool accepted : {true, false}) {
      for (const std::string& host : accepted ? c.accepted : c.refused) {
        httplib::Request req;
        req.set_header("Origin", "http://" + host);
        EXPECT_EQ(session.HostAccepted(host), accepted) << c.listen << " " << host;
        EXPECT_EQ(session.OriginAccepted(req), accepted) << c.listen << " " << host;
      }
    }
  }
  const Session session(std::string(32, 'a'), "127.0.0.1", 8740);
  for (const char* origin : {"null", "https://127.0.0.1:8740", "http://127.0.0.1:8740.evil"}) {
    httplib::Request req;
    req.set_header("Origin", origin);
    EXPECT_FALSE(session.OriginAccepted(req)) << origin;
  }
}

// Connections kept alive hold their threads: each gets one up to the bound,
// beyond it they wait for a free one, and none is dropped.
TEST(TaskPoolTest, HeldJobsGetThreadsUpToTheBoundAndTheRestWait) {
  for (const std::size_t bound : {std::size_t{200}, std::size_t{2}}) {
    SCOPED_TRACE(bound);
    constexpr int kJobs = 150;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0, done = 0;
    bool release = false;
    TaskPool pool(bound);
    // With a thread each, all are held at once; else as many as the bound.
    const int full = std::min(kJobs, static_cast<int>(bound));
    for (int i = 0; i < kJobs; ++i)
      pool.enqueue([&] {
        std::unique_lock<std::mutex> lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return release || running == kJobs; });
        --running;
        ++done;
      });
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return most == full; }));
      release = true;
      changed.notify_all();
    }
    EXPECT_LE(pool.Threads(), bound);
    pool.shutdown();  // runs what is queued, then joins
    EXPECT_EQ(done, kJobs);
    EXPECT_EQ(most, full);
  }
}

}  // namespace
}  // namespace varnox
