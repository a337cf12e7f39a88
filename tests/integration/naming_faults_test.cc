// naming_server killed with SIGKILL in the middle of a stream of binds from
// several client processes (naming_bind_loop), then restarted on the same
// data directory: every bind a client saw return is there with its own
// object, and the only other names present are binds that were in flight
// (at most one a client), each whole. The kill comes at a few points of the
// stream; each case prints its figures as a "FIGURE" line.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "support/child_process.h"
#include "support/naming_server_child.h"
#include "support/proc_stats.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using CosNaming::NamingContext_var;
using korvotest::nameOf;
using korvotest::namingServerChild;
using korvotest::referenceText;

constexpr int kClients = 4;

// What the clients said, line by line, gathered by one reader thread each.
struct bindRecord {
  std::mutex lock;
  std::map<std::string, std::string> announced;  // id -> reference, "binding" lines
  std::set<std::string> bound;                   // "bound" lines
  std::map<int, std::string> lastAnnounced;      // client -> its last "binding" id
  std::vector<std::string> ends;                 // every "failed"/"done" line
  std::vector<std::string> strange;              // anything else
  std::atomic<int> boundCount{0};

  void take(int client, const std::string& l) {
    std::lock_guard<std::mutex> g(lock);
    if (l.rfind("binding ", 0) == 0) {
      const std::size_t space = l.find(' ', 8);
      if (space == std::string::npos) {
        strange.push_back(l);
        return;
      }
      const std::string id = l.substr(8, space - 8);
      announced[id] = l.substr(space + 1);
      lastAnnounced[client] = id;
    } else if (l.rfind("bound ", 0) == 0) {
      const std::string id = l.substr(6);
      if (!announced.count(id) || !bound.insert(id).second) strange.push_back(l);
      ++boundCount;
    } else if (l.rfind("failed ", 0) == 0 || l.rfind("done ", 0) == 0) {
      ends.push_back(l);
    } else {
      strange.push_back(l);
    }
  }
};

// The client processes and their readers. Ending, it kills by pid whatever
// still runs and joins the readers, so a failed check leaves nothing behind.
class bindClients {
 public:
  bindClients(const std::string& rootIor, bindRecord& record) {
    for (int c = 0; c < kClients; ++c)
      pd_procs.push_back(std::make_unique<korvotest::childProcess>(
          korvotest::binPath("naming_bind_loop"),
          std::vector<std::string>{rootIor, std::to_string(c), "1000000"}));
    for (int c = 0; c < kClients; ++c) {
      korvotest::childProcess* p = pd_procs[c].get();
      pd_readers.emplace_back([p, c, &record] {
        // Far more lines than any case makes; each within its own bound.
        for (int n = 0; n < 4000000; ++n) {
          auto l = p->line(std::chrono::seconds(30));
          if (!l) return;
          record.take(c, *l);
        }
      });
    }
  }
  ~bindClients() {
    for (auto& p : pd_procs) p->signal(SIGKILL);
    joinReaders();
  }
  bindClients(const bindClients&) = delete;
  bindClients& operator=(const bindClients&) = delete;

  bool allStarted() const {
    for (auto& p : pd_procs)
      if (p->pid() <= 0) return false;
    return true;
  }
  // Waits for every client's output to end and reaps it: the wait statuses
  // (nothing for one that had to be killed).
  std::vector<std::optional<int>> reap() {
    joinReaders();
    std::vector<std::optional<int>> statuses;
    for (auto& p : pd_procs) {
      auto s = p->wait(std::chrono::seconds(30));
      if (!s) p->kill();
      statuses.push_back(s);
    }
    return statuses;
  }

 private:
  void joinReaders() {
    for (auto& t : pd_readers)
      if (t.joinable()) t.join();
  }
  std::vector<std::unique_ptr<korvotest::childProcess>> pd_procs;
  std::vector<std::thread> pd_readers;
};

// Every binding of the root, through list and its iterator: name -> type.
std::map<std::string, CosNaming::BindingType> everyBinding(CosNaming::NamingContext_ptr ctx, int bound) {
  std::map<std::string, CosNaming::BindingType> all;
  CosNaming::BindingList_var bl;
  CosNaming::BindingIterator_var bi;
  ctx->list(0, bl, bi);
  auto add = [&](const CosNaming::BindingList& list) {
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
      const CosNaming::NameComponent& n = list[i].binding_name[0];
      all[std::string(n.id.in()) + "." + n.kind.in()] = list[i].binding_type;
    }
  };
  add(bl);
  if (CORBA::is_nil(bi)) return all;
  for (int i = 0; i < bound / 500 + 10; ++i) {
    CosNaming::BindingList_var more;
    if (!bi->next_n(500, more)) break;
    add(more);
  }
  bi->destroy();
  return all;
}

struct killCase {
  const char* name;
  int boundBeforeKill;  // at full size
};

class NamingFaults : public ::testing::TestWithParam<killCase> {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }
  korvo_test::TempDir dir;
  std::string data = dir.path() + "/store";
};

TEST_P(NamingFaults, KilledInAStreamOfBindsFromClientProcessesKeepsEveryAnsweredBind) {
  const int threshold = korvotest::scaled(GetParam().boundBeforeKill);
  // Port 0 for the new store; the restart below must get the same one.
  auto server = std::make_unique<namingServerChild>(data);
  ASSERT_TRUE(server->started()) << server->output();
  const unsigned short port = server->port();
  const std::string rootIor = server->ior();
  NamingContext_var root = server->root();
  NamingContext_var keep = root->bind_new_context(nameOf({{"keep", ""}}));
  keep->bind(nameOf({{"inside", ""}}), root);

  bindRecord record;
  std::vector<std::optional<int>> statuses;
  {
    bindClients clients(rootIor, record);
    ASSERT_TRUE(clients.allStarted());
    const bool reached =
        korvotest::pollUntil([&] { return record.boundCount.load() >= threshold; }, std::chrono::seconds(120),
                             std::chrono::milliseconds(1));
    server->process().signal(SIGKILL);
    const auto serverEnd = server->process().wait(std::chrono::seconds(20));
    EXPECT_TRUE(reached) << record.boundCount.load() << " binds answered in the time allowed";
    EXPECT_TRUE(serverEnd && WIFSIGNALED(*serverEnd));
    statuses = clients.reap();
  }

  // Every client saw its bind fail at the kill (none finished, none crashed).
  ASSERT_EQ(statuses.size(), static_cast<std::size_t>(kClients));
  for (const auto& s : statuses) {
    ASSERT_TRUE(s.has_value()) << "a client did not end after the kill";
    EXPECT_TRUE(WIFEXITED(*s)) << "a client ended by signal " << (WIFSIGNALED(*s) ? WTERMSIG(*s) : 0);
    EXPECT_EQ(1, WEXITSTATUS(*s));
  }
  EXPECT_TRUE(record.strange.empty()) << record.strange.front();
  EXPECT_EQ(record.ends.size(), static_cast<std::size_t>(kClients));
  // A system exception of the lost connection; a user exception here would
  // mean a name was taken twice.
  for (const auto& e : record.ends) {
    EXPECT_EQ(e.rfind("failed at ", 0), 0u) << e;
    EXPECT_TRUE(e.find("COMM_FAILURE") != std::string::npos || e.find("TRANSIENT") != std::string::npos) << e;
  }

  // --port 0: the store's port again, the root with its key.
  server.reset();
  server = std::make_unique<namingServerChild>(data);
  ASSERT_TRUE(server->started()) << server->output();
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(server->ior(), rootIor);
  EXPECT_TRUE(server->earlyLines().empty() ||
              server->earlyLines()[0].find("dropped an incomplete last record") != std::string::npos)
      << server->earlyLines()[0];

  const auto present = everyBinding(root, static_cast<int>(record.bound.size()));
  int foundAnswered = 0, foundInFlight = 0;
  for (const auto& id : record.bound) {
    SCOPED_TRACE(id);
    if (!present.count(id + ".bind")) {
      ADD_FAILURE() << "answered but gone";
      continue;
    }
    CORBA::Object_var got = root->resolve(nameOf({{id, "bind"}}));
    EXPECT_EQ(referenceText(got), record.announced[id]);
    ++foundAnswered;
  }
  std::set<std::string> inFlight;
  for (const auto& last : record.lastAnnounced)
    if (!record.bound.count(last.second)) inFlight.insert(last.second);
  for (const auto& [name, type] : present) {
    if (name == "keep.") {
      EXPECT_EQ(type, CosNaming::ncontext);
      continue;
    }
    const std::string id = name.substr(0, name.find('.'));
    if (record.bound.count(id)) continue;
    SCOPED_TRACE(name);
    // Only a bind in flight at the kill may be there unanswered, and whole.
    ASSERT_EQ(inFlight.count(id), 1u) << "never in flight";
    EXPECT_EQ(type, CosNaming::nobject);
    CORBA::Object_var got = root->resolve(nameOf({{id, "bind"}}));
    EXPECT_EQ(referenceText(got), record.announced[id]);
    ++foundInFlight;
  }
  korvotest::printFigure(std::string("naming_kill_") + GetParam().name,
                         {{"clients", kClients},
                          {"acknowledged", static_cast<long>(record.bound.size())},
                          {"found_after_restart", foundAnswered},
                          {"in_flight", static_cast<long>(inFlight.size())},
                          {"in_flight_found", foundInFlight}});
  EXPECT_EQ(foundAnswered, static_cast<int>(record.bound.size()));

  // The store goes on: what was there before the stream, and a new bind.
  CORBA::Object_var inside = keep->resolve(nameOf({{"inside", ""}}));
  EXPECT_EQ(referenceText(inside), rootIor);
  keep->bind(nameOf({{"after", ""}}), root);
  CORBA::Object_var after = keep->resolve(nameOf({{"after", ""}}));
  EXPECT_EQ(referenceText(after), rootIor);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, NamingFaults,
                         ::testing::Values(killCase{"after_1_bind", 1}, killCase{"after_200_binds", 200},
                                           killCase{"after_5000_binds", 5000}),
                         [](const ::testing::TestParamInfo<killCase>& i) { return std::string(i.param.name); });

}  // namespace
