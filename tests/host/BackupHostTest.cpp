#include "BackupHost.h"

namespace orvane::testing {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::Not;

std::size_t uploadsTo(const FaultServer& server) {
  return static_cast<std::size_t>(std::ranges::count_if(
      server.requests(), [](const auto& request) { return request.method() == "PUT"; }));
}

TEST_F(BackupHostTest, SendsWhatIsNewOrChanged) {
  const ObjectStore store;
  configure(store);
  const std::map<std::string, std::string> files = {
      {"a b+c#d?e%41&'\"\\.JPG", "odd"},
      {"empty.txt", ""},
      {"folder/\xC3\xA9\xE5\xA4\x8F.bin", "deep"},
      {"large.mov", std::string(8 * 1024 * 1024 + 1, 'x')}};
  for (const auto& [name, content] : files) addFile(name, content);
  fs::create_symlink("large.mov", folder_ / "link");

  fs::permissions(config_, fs::perms::group_read, fs::perm_options::add);
  const Outcome first = backUp();
  EXPECT_EQ(first.status, 0) << first.output;
  const auto server = store.endpoint().substr(std::string("http://").size());
  EXPECT_THAT(first.output, AllOf(HasSubstr("others can read the secret key in "),
                                  HasSubstr(" to bucket photos at " + server + "\n")));
  EXPECT_EQ(fs::status(records_.parent_path()).permissions(), fs::perms::owner_all);
  std::map<std::string, std::string> stored;
  for (const auto& object : store.list(store.prefix())) {
    stored[object.key.substr((store.prefix() + "media/").size())] = store.get(object.key).value();
  }
  EXPECT_TRUE(stored == files);  // Not EXPECT_EQ: it would print 8 MiB.
  EXPECT_EQ(store.head(store.prefix() + "media/a b+c#d?e%41&'\"\\.JPG")->contentType, "image/jpeg");

  EXPECT_THAT(backUp().output, HasSubstr("0 files uploaded (0 B), 4 already there, 0 failed"));
  for (const char* content : {"no less", "no more"}) {  // Only its date tells that it has changed.
    addFile("empty.txt", content);
    EXPECT_THAT(backUp().output, HasSubstr("1 file uploaded (7 B), 3 already there, 0 failed"));
  }
  EXPECT_EQ(store.get(store.prefix() + "media/empty.txt"), "no more");
  EXPECT_EQ(status(), "completed: 4\n");
  EXPECT_THAT(with(state_, {"status"}).output, ContainsRegex("lately ([▁▂▃▄▅▆▇█]{3})+ .at most"));
}

TEST_F(BackupHostTest, WrongSecretFailsUntilItIsPutRight) {
  const ObjectStore store;
  for (char name = 'a'; name <= 'z'; ++name) addFile(std::string(1, name), "");
  configure(store.endpoint(), store.accessKey(), "not-the-secret", store.prefix());
  const Outcome refused = backUp();
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.output, AllOf(HasSubstr("failed    a: HTTP error 403 (check keys"),
                                    HasSubstr("Given up, since every file would fail: "),
                                    Not(HasSubstr("    z: ")), Not(HasSubstr("not-the-secret"))));
  for (const char* command : {"verify", "sync"}) {
    const Outcome outcome = withStore(command, state_);
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_THAT(outcome.output, AllOf(HasSubstr("HTTP"), HasSubstr("403"), Not(HasSubstr("<"))));
  }
  configure(store);
  EXPECT_EQ(backUp().status, 0);
  EXPECT_EQ(status(), "completed: 26\n");
}

TEST_F(BackupHostTest, StateServesOneFolderAndOneStore) {
  FaultServer server;
  addFile("a", "a");
  addFile("state/b", "no backup of what is changing meanwhile");
  configure(server.url(), "key", "secret", "typo/");
  server.queue(answer(400));
  const fs::path state = folder_ / "state";
  const auto backUpTo = [&](const fs::path& folder) {
    return with(state, {"run", folder, "--config", config_});
  };
  EXPECT_EQ(backUpTo(folder_).status, 1);  // Nothing is anywhere yet, so nothing is mixed up.
  configure(server.url(), "key", "secret", "right/");
  EXPECT_EQ(backUpTo(folder_).status, 0);
  ASSERT_EQ(uploadsTo(server), 2U);
  EXPECT_EQ(backUpTo(folder_ / ".").status, 0);
  fs::create_directory(testDirectory() / "other");
  EXPECT_EQ(backUpTo(testDirectory() / "other").status, 2);

  for (const char* prefix : {"", "left/"}) {
    configure(server.url(), "key", "secret", prefix);
    for (const char* command : {"verify", "sync"}) {
      EXPECT_EQ(withStore(command, state).status, 2) << command;
    }
    const Outcome refused = backUpTo(folder_);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.output, AllOf(HasSubstr("/photos/right/, not to "),
                                      HasSubstr("Application Support\" to start over")));
  }
  EXPECT_EQ(uploadsTo(server), 2U);
}

TEST_F(BackupHostTest, OneCommandAtATimeChangesAState) {
  const Gate gate;
  FaultServer server(
      [&](const RecordedRequest&) { return Reaction{.answer = answerText(200), .gate = gate}; });
  configure(server.url());
  addFile("a.jpg", "no photo");
  auto first = start(runArguments());
  server.waitForRequests(1);
  for (const Outcome& second :
       {backUp(), with(state_, {"tag"}), withStore("sync", state_), withStore("verify", state_)}) {
    EXPECT_EQ(second.status, 2);
    EXPECT_THAT(second.output, HasSubstr("another orvane-backup is at work"));
  }
  // The request may be there before the record says so.
  while (status() == "pending: 1\n") std::this_thread::yield();
  EXPECT_EQ(status(), "uploading: 1\n");
  gate.open();
  EXPECT_EQ(first.wait(), 0);
  const Outcome tagged = with(state_, {"tag"});
  EXPECT_EQ(tagged.status, 1);
  EXPECT_THAT(tagged.output, HasSubstr("Vision classify failed: "));
  EXPECT_EQ(with(state_, {"tag"}).output, tagged.output);  // It is not filed as looked at.
}

TEST_F(BackupHostTest, UnusableConfigurationIsRefused) {
  EXPECT_EQ(backUp().status, 2);  // There is none.
  const auto expectRefused = [this](const std::string& reason) {
    const Outcome refused = backUp();
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.output, HasSubstr(reason)) << readFile(config_);
  };
  for (const char* text : {"", "{", "[]", R"({"bucket":"b"})"}) {
    writeFile(config_, text);
    expectRefused("config.json must be a JSON object");
  }
  for (const char* endpoint : {"", "not a URL", "ftp://x", "http://", "http://h:99999", "h:1"}) {
    configure(endpoint);
    expectRefused("the endpoint must be a URL");
  }
  configure("http://me:pass@127.0.0.1:1");
  expectRefused("the endpoint must not hold a user or a password");
  for (const char* prefix : {"a b/", "\u00e8/", "a<b/", "a+b/", "a&b/", "50%/"}) {
    configure("http://127.0.0.1:1", "key", "secret", prefix);
    expectRefused("the prefix may hold");
  }
  configure("http://127.0.0.1:1");
  const std::vector<std::string> wrong[] = {
      {"run"}, {"statsu"}, {}, {"run", "nowhere", "--config", config_}, {"tag", "nowhere"}};
  for (const auto& arguments : wrong) {
    const Outcome outcome = with(state_, arguments);
    EXPECT_EQ(outcome.status, 2) << outcome.output;
    EXPECT_THAT(outcome.output, Not(HasSubstr("subcommand")));
  }
  EXPECT_EQ(run({"--state", state_, "status"}).output, "no records yet\n");
}

/// Reads lines until one matches; the end of the output is none.
void readUntil(ChildProcess& child, const std::string& pattern) {
  std::string line;
  do {
    line = child.readLine().value_or("nothing more");
  } while (line != "nothing more" && !::testing::Matches(ContainsRegex(pattern))(line));
  EXPECT_THAT(line, ContainsRegex(pattern));
}

TEST_F(BackupHostTest, OnlyTransientFailuresAreRetried) {
  FaultServer server([](const RecordedRequest& request) {
    return answer(request.target() == "/photos/media/b" ? 503 : 200);
  });
  configure(server.url());
  addFile("a", "a");
  server.queue(answer(400));
  EXPECT_EQ(backUp().status, 1);
  EXPECT_EQ(uploadsTo(server), 1U);

  addFile("b", "b");
  auto retrying = start(runArguments());
  readUntil(retrying, "retrying  b in [23].[0-9] s: HTTP error 503");
  readUntil(retrying, "retrying  b in [456].[0-9] s: HTTP error 503");
  retrying.kill(SIGINT);
  EXPECT_THAT(retrying.readAll(), HasSubstr("Stopped: 1 file left for the next run."));
  EXPECT_EQ(retrying.wait(), 130);
  EXPECT_EQ(uploadsTo(server), 1U + 1U + 2U);
  EXPECT_THAT(readFile(records_), HasSubstr("\"retryCount\":2"));
}

TEST_F(BackupHostTest, AnUnreachableStoreCostsNoRetriesAndEndsTheRun) {
  configure("http://127.0.0.1:1");
  for (int i = 10; i < 40; ++i) addFile(std::to_string(i), "");
  auto offline = start(runArguments());
  readUntil(offline, "retrying  .. in ");
  offline.kill(SIGINT);
  EXPECT_EQ(offline.wait(), 130);
  EXPECT_THAT(readFile(records_), Not(ContainsRegex("\"retryCount\":[1-9]")));

  setRetryCounts(15);  // None left, so that nothing waits for them.
  const Outcome givenUp = backUp();
  EXPECT_EQ(givenUp.status, 1);
  EXPECT_THAT(givenUp.output, ContainsRegex("every file would fail: [0-9]+ files left"));
}

TEST_F(BackupHostTest, RetriesOfALifetimeAreLimited) {
  FaultServer server;
  configure(server.url());
  addFile("a", "a");
  server.queue(answer(400));
  EXPECT_EQ(backUp().status, 1);

  setRetryCounts(14);
  for (const int status : {503, 404, 503}) server.queue(answer(status));
  EXPECT_EQ(backUp().status, 1);
  EXPECT_EQ(uploadsTo(server), 3U);
  const Outcome givenUp = backUp();
  EXPECT_EQ(givenUp.status, 1);
  EXPECT_THAT(givenUp.output, HasSubstr("failed    a: given up after 15 retries"));
  EXPECT_EQ(uploadsTo(server), 3U);

  auto arguments = runArguments();
  arguments.emplace_back("--retry-all");
  EXPECT_EQ(run(arguments).status, 0);
}

TEST_F(BackupHostTest, UnspeakableNamesAreReported) {
  FaultServer server;
  configure(server.url());
  addFile("caf\xE9", "a");
  addFile("esc\x1B[1m", "b");
  addFile("\u202Egpj.\u0085", "c");
  const Outcome outcome = backUp();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.output,
              AllOf(HasSubstr("failed    caf?: the name is not UTF-8"),
                    HasSubstr("uploaded  esc?[1m, 1 B"), HasSubstr("uploaded  ?gpj.?, 1 B")));
  std::set<std::string> targets;
  for (const auto& request : server.requests()) targets.insert(request.target());
  EXPECT_TRUE(targets.contains("/photos/media/esc%1B%5B1m"));
  EXPECT_TRUE(targets.contains("/photos/media/%E2%80%AEgpj.%C2%85"));
}

TEST_F(BackupHostTest, WhatOtherDevicesPublishConfusesNobody) {
  FaultServer server([](const RecordedRequest& request) {
    const auto target = request.target();
    if (target.contains("list-type")) {
      return answer(200,
                    "<Contents><Key>p</Key><ETag>e</ETag></Contents><Contents>"
                    "<Key>p/tags/U/tags.jsonl</Key><ETag>e</ETag></Contents>");
    }
    if (!target.contains("/tags/U/")) return answer(request.method() == "GET" ? 404 : 200);
    return answer(200,
                  R"({"s3_key":"media/a","tags":[{"tag":"\u001b]0;x\u0007","confidence":1}]})");
  });
  configure(server.url(), "key", "secret", "p/");
  addFile("a", "a");
  ASSERT_EQ(backUp().status, 0);
  const Outcome synced = withStore("sync", state_);
  EXPECT_EQ(synced.status, 0) << synced.output;
  for (const auto& arguments : {std::vector<std::string>{"search", "0"}, {"top"}, {"tags", "a"}}) {
    EXPECT_THAT(with(state_, arguments).output, AllOf(HasSubstr("?]0;x?"), Not(HasSubstr("\x1b"))));
  }
}

constexpr std::size_t kLargeFile = std::size_t{20} << 20;

TEST_F(BackupHostTest, ALargeFileGoesOnWhereItWasInterruptedUnlessItHasChanged) {
  const Gate gate;
  FaultServer server([&](const RecordedRequest& request) {
    const auto target = request.target();
    if (target.ends_with("?uploads")) return answer(200, "<UploadId>id</UploadId>");
    if (request.method() == "GET") return answer(200, "<ListPartsResult/>");
    if (request.method() == "POST") return answer(200, "<ETag>e-5</ETag>");
    if (!target.contains("partNumber=3")) return answer(200, "", {{"ETag", "\"e\""}});
    return Reaction{.answer = answerText(200, "", {{"ETag", "\"e\""}}), .gate = gate};
  });
  configure(server.url());
  addFile("big", std::string(kLargeFile, 'x'));
  const auto interrupted = [&] {
    const auto before = server.requests().size();
    auto child = start(runArguments());
    server.waitForRequests(before + 4);
    child.kill(SIGINT);
    const auto output = child.readAll();
    EXPECT_EQ(child.wait(), 130);
    return output;
  };
  interrupted();
  EXPECT_THAT(interrupted(), ContainsRegex("going on  big: [0-2] of 3 parts have been sent"));
  EXPECT_THAT(status(), ContainsRegex("in parts: big, [0-2] of 3 parts sent"));

  addFile("big", std::string(2 * kLargeFile, 'y'));
  gate.open();
  EXPECT_THAT(backUp().output, HasSubstr("given up  big: an upload of what the file was before"));
  int begun = 0;
  int aborted = 0;
  for (const auto& request : server.requests()) {
    if (request.target().ends_with("?uploads")) ++begun;
    if (request.method() == "DELETE") ++aborted;
  }
  EXPECT_EQ(begun, 2);
  EXPECT_EQ(aborted, 1);
}

TEST_F(BackupHostTest, VerifyTellsWhatTheStoreHasLostAndRepairsIt) {
  const ObjectStore store;
  configure(store);
  const std::string media = store.prefix() + "media/";
  for (const char* name : {"kept & <dear>", "lost", "overwritten", "two\nlines"})
    addFile(name, name);
  ASSERT_EQ(backUp().status, 0);
  EXPECT_EQ(withStore("verify", state_).output,
            "unlisted  two?lines\n3 objects as recorded, 0 missing, 0 changed, 0 unknown, "
            "1 unlisted (stores list no name with a line break)\n");

  store.put(media + "stranger", "?", "text/plain");
  EXPECT_EQ(withStore("verify", state_).status, 0);
  store.remove(media + "lost");
  store.put(media + "overwritten", "by somebody", "text/plain");
  const Outcome verified = withStore("verify", state_);
  EXPECT_EQ(verified.status, 1);
  EXPECT_THAT(verified.output,
              AllOf(HasSubstr("missing   lost\nchanged   overwritten\nunknown   media/stranger\n"
                              "unlisted  two?lines\n1 object as recorded, 1 missing, 1 changed, "
                              "1 unknown, 1 unlisted"),
                    HasSubstr("; verify --repair lets the next run send them again")));
  EXPECT_EQ(with(state_, {"verify", "--repair", "--config", config_}).status, 1);
  EXPECT_THAT(backUp().output, HasSubstr("2 files uploaded"));
  EXPECT_EQ(withStore("verify", state_).status, 0);
  EXPECT_EQ(store.get(media + "lost").value() + store.get(media + "overwritten").value(),
            "lostoverwritten");
}

}  // namespace
}  // namespace orvane::testing
