// The plug-in link against a scripted client on a real UNIX socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_client.h"
#include "tests/effects/scripted_client.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cast drops fractions of a millisecond, so 199.9 ms reads as 199. A lower bound checked with
// it holds only when the full time has passed.
long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Skips the 10 characters of the key, its colon and the space, then lets stoi stop at the first
// non-digit, so "13, ..." gives 13. The spacing must match the printed requests exactly; a request
// without the key gives -1.
int methodOf(const std::string& request) {
  auto at = request.find("\"method\": ");
  return at == std::string::npos ? -1 : std::stoi(request.substr(at + 10));
}

// The first "params" integer of a request.
long long paramOf(const std::string& request) {
  // Returns -1 when the request has no parameter list. A text parameter starts with a quote, where
  // strtoll finds no digits and gives 0, so a set-chunk request reads as parameter 0.
  auto at = request.find("[ ");
  return at == std::string::npos ? -1 : std::strtoll(request.c_str() + at + 2, nullptr, 10);
}

// Holds one link at a time. A test that closes the link itself sets it back to -1, so that
// TearDown does not disconnect the same descriptor twice.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a closed client must fail the call, not end the test
    // Binding a UNIX socket does not create missing folders, so the socket folder has to exist
    // before a client starts.
    fs::create_directories(home.socketDir());
  }
  void TearDown() override {
    // Skips both -1, the value of a failed connect, and 0, which the calls treat as no link.
    if (link > 0) rpcClientDisconnect(link);
  }

  std::string socketPath() const { return home.socketDir() + "/Amp.so"; }

  // The client is created before the connect so that there is something to reach. The caller must
  // keep the returned pointer for as long as it uses the link, and must close an earlier link
  // first, because this overwrites the descriptor without disconnecting it. A failed connect is
  // recorded as a test failure but still returns the client.
  std::unique_ptr<ScriptedClient> startClient(ScriptedClient::Script script) {
    auto client = std::make_unique<ScriptedClient>(socketPath(), std::move(script));
    link = rpcClientConnect(socketPath());
    EXPECT_GT(link, 0);
    return client;
  }

  TempHome home{false};
  int link = -1;
};

// A client that listens as soon as its socket file is there, and one that
// binds its socket a while before it listens (a busy machine can hold any
// client between the two).
TEST_F(LinkTest, ConnectReachesAClientAtTheFirstRoundAfterItListens) {
  for (int bindAheadMs : {0, 400}) {
    SCOPED_TRACE(bindAheadMs);
    ScriptedClient client(
        socketPath(), [](const std::string&) { return ScriptedAnswer::reply(resultText(1)); }, 1500, bindAheadMs);
    testing::internal::CaptureStdout();
    Clock::time_point start = Clock::now();
    // Rounds of 6 s: only watching for the socket file reaches it within 3 s.
    RpcConnectTiming timing;
    timing.round = std::chrono::milliseconds(6000);
    link = rpcClientConnect(socketPath(), {}, timing);
    Clock::time_point connected = Clock::now();
    // The capture ends before the first assertion that can leave the test, so a failure cannot
    // leave stdout redirected.
    std::string printed = testing::internal::GetCapturedStdout();

    ASSERT_GT(link, 0);
    // Must stop the test when empty, since the check of the time after listening dereferences this
    // value.
    ASSERT_TRUE(client.listeningSince().has_value());
    // Leaves 100 ms of tolerance under the client's delay: at least 1400 ms without a head start
    // for the bind, 1800 ms with 400. A shorter time would mean the connect returned before the
    // client could have been listening.
    EXPECT_GE(msSince(start), 1400 + bindAheadMs);
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(connected - *client.listeningSince()).count(), 3000);
    // The whole output is compared, so a message printed for an unsuccessful attempt would fail
    // the test too.
    EXPECT_EQ(printed, "JSON client: connected!\n");
    EXPECT_EQ(rpcQueryInt({link}, RPC_GET_NUM_PARAMS, 0), 1);
    rpcClientDisconnect(link);
    link = -1;
  }
}

// No client is started and no socket file exists, so the connect has to run through its whole
// default limit. This test therefore takes about twenty seconds of real time.
TEST_F(LinkTest, ConnectGivesUpAfterTwentySeconds) {
  Clock::time_point start = Clock::now();
  EXPECT_EQ(rpcClientConnect(socketPath()), -1);
  EXPECT_GE(msSince(start), 19900);
  EXPECT_LT(msSince(start), 25000);
}

TEST_F(LinkTest, ConnectStopsOnceTheLauncherHasEnded) {
  int asked = 0;
  Clock::time_point start = Clock::now();
  // The callback answers true twice and false the third time. A count of exactly 3 shows that the
  // connect stops at the first false and does not ask again, and the lower time bound shows that
  // it waits between the questions instead of asking in a tight loop.
  EXPECT_EQ(rpcClientConnect(socketPath(), [&] { return ++asked <= 2; }), -1);
  EXPECT_EQ(asked, 3);
  EXPECT_GE(msSince(start), 1900);
  EXPECT_LT(msSince(start), 10000);  // not the 20 s limit
}

// A Linux socket address has 108 bytes for the path, which leaves 107 once the terminating zero is
// counted.
TEST_F(LinkTest, SocketPathsUpTo107BytesConnectLongerOnesAreRefused) {
  for (std::size_t length : {107u, 108u}) {
    SCOPED_TRACE(length);
    // A folder name that makes folder + "/s" exactly `length` bytes long.
    std::string folder = home.socketDir() + "/";
    // The 2 stands for the final "/s". If the folder with its slash takes 40 bytes, a length of
    // 107 needs 65 letters: 40 + 65 + 2 = 107. The temporary folder must be short enough for this,
    // because the subtraction is unsigned and would wrap.
    folder += std::string(length - folder.size() - 2, 'd');
    fs::create_directories(folder);
    std::string path = folder + "/s";
    ASSERT_EQ(path.size(), length);

    if (length <= RPC_MAX_SOCKET_PATH) {
      ScriptedClient client(path, [](const std::string&) { return ScriptedAnswer::reply(resultText(5)); });
      // Kept in a local variable, not in the fixture's link, so it has to be disconnected here;
      // TearDown does not know of it.
      int fd = rpcClientConnect(path);
      ASSERT_GT(fd, 0);
      EXPECT_EQ(rpcQueryInt({fd}, RPC_GET_NUM_PARAMS, 0), 5);
      rpcClientDisconnect(fd);
    } else {
      Clock::time_point start = Clock::now();
      EXPECT_EQ(rpcClientConnect(path), -1);
      EXPECT_LT(msSince(start), 5000);  // refused, not tried for 20 s
    }
  }
}

// Each form reports the missing link in its own way: -1 from the raw calls and from setting a
// parameter, no value from the chunk reads, 0 from an integer query or a bare call, and an empty
// text from a text query.
TEST_F(LinkTest, DescriptorZeroFailsEveryCallAtOnce) {
  RpcPeer none{0};
  EffectClientMutex lock;
  RpcPeer locked{0, &lock};
  Clock::time_point start = Clock::now();
  RpcBuffer buffer;
  // Filled with a visible character so that the zero found afterwards must have been written by
  // the failing call.
  buffer.fill('x');
  EXPECT_EQ(rpcClientCall(0, rpcRequest(RPC_GET_NUM_PARAMS, {0}), &buffer, 1000), -1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(rpcClientCallLongSend(0, rpcTextRequest(RPC_SET_CHUNK, "abc"), nullptr, 10000), -1);
  EXPECT_FALSE(rpcClientCallLong(0, rpcRequest(RPC_GET_CHUNK)).has_value());
  EXPECT_EQ(rpcQueryInt(locked, RPC_GET_PARAM, 0), 0);
  std::string name = "old";
  rpcQueryText(none, RPC_GET_PARAM_NAME, 0, name, RPC_PARAM_NAME_SIZE);
  EXPECT_EQ(name, "");
  EXPECT_EQ(rpcSetParam(none, 0, 0.5, 5), -1);
  EXPECT_EQ(rpcBareCall(none, RPC_QUIT), 0);
  EXPECT_FALSE(rpcGetChunk(none).has_value());
  EXPECT_LT(msSince(start), 500);  // none waits its limit
}

// A client that answers the two questions the link asks to find its step
// again as a real client does (its JACK name, its parameter count), and
// everything else as `script` says.
ScriptedClient::Script answeringProbes(ScriptedClient::Script script) {
  return [script = std::move(script)](const std::string& request) {
    if (methodOf(request) == RPC_GET_CLIENT_NAME) return ScriptedAnswer::reply(resultText(std::string("Amp")));
    if (methodOf(request) == RPC_GET_NUM_PARAMS) return ScriptedAnswer::reply(resultText(32));
    return script(request);
  };
}

// A set-parameter call that gives up leaves its answer owed. The next
// request goes out only once that answer is read: at once when it came
// before the call, else once the link is back in step.
TEST_F(LinkTest, ALateAnswerIsReadBeforeTheNextRequestGoesOut) {
  for (int pauseBeforeNextCall : {1300, 0}) {
    SCOPED_TRACE(pauseBeforeNextCall);
    auto client = startClient(answeringProbes([](const std::string& request) {
      if (methodOf(request) == RPC_SET_PARAM) return ScriptedAnswer::reply(resultText(111), 1000);
      return ScriptedAnswer::reply(resultText(paramOf(request) + 1000));
    }));
    RpcPeer peer{link};
    Clock::time_point start = Clock::now();
    EXPECT_EQ(rpcSetParam(peer, 0, 0.5, 5), -1);
    EXPECT_LT(msSince(start), 500);  // gave up long before the answer
    std::this_thread::sleep_for(milliseconds(pauseBeforeNextCall));
    if (pauseBeforeNextCall == 0) {
      rpcQueryInt(peer, RPC_GET_PARAM, 6);  // the answer it would wait behind is late: it may fail
      EXPECT_TRUE(rpcClientWaitInStep(link, 10000));
    }
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 7), 1007);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 8), 1008);
    // The set, the link's question for its step, and then only calls made
    // once their turn had come.
    const std::vector<std::string> requests = client->requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(methodOf(requests[0]), RPC_SET_PARAM);
    EXPECT_EQ(requests[1], rpcRequest(RPC_GET_CLIENT_NAME, {0}));
    EXPECT_EQ(requests.back(), rpcRequest(RPC_GET_PARAM, {8}));
    rpcClientDisconnect(link);
    link = -1;
  }
}

// A call whose answer never comes costs that call its limit, and the link
// finds its step at the next call: every later call gets its own answer.
// The question it asks has an answer no missing one can be taken for: the
// JACK name after a number, a number after a text.
TEST_F(LinkTest, AMissingAnswerLeavesTheLinkInStep) {
  struct Case {
    const char* what;
    int droppedMethod;
    std::string probe;
  };
  const std::vector<Case> cases = {
      {"a number", RPC_GET_PARAM, rpcRequest(RPC_GET_CLIENT_NAME, {0})},
      {"a text", RPC_GET_PARAM_NAME, rpcRequest(RPC_GET_NUM_PARAMS, {0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> asked{0};
    auto client = startClient(answeringProbes([&](const std::string& request) {
      if (methodOf(request) == c.droppedMethod && paramOf(request) == 3 && asked++ == 0) return ScriptedAnswer::none();
      if (methodOf(request) == RPC_GET_PARAM_NAME) return ScriptedAnswer::reply(resultText("P" + std::to_string(paramOf(request))));
      return ScriptedAnswer::reply(resultText(paramOf(request) + 1000));
    }));
    RpcPeer peer{link};
    rpcClientKnowName(link, "Amp");
    for (int i = 0; i < 8; ++i) {
      std::string name = "before";
      rpcQueryText(peer, RPC_GET_PARAM_NAME, i, name, RPC_PARAM_NAME_SIZE, 300);
      const int value = rpcQueryInt(peer, RPC_GET_PARAM, i, 300);
      const bool dropped = i == 3;
      EXPECT_EQ(name, dropped && c.droppedMethod == RPC_GET_PARAM_NAME ? "" : "P" + std::to_string(i)) << i;
      EXPECT_EQ(value, dropped && c.droppedMethod == RPC_GET_PARAM ? 0 : 1000 + i) << i;
    }
    const std::vector<std::string> requests = client->requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), c.probe), 1);
    rpcClientDisconnect(link);
    link = -1;
  }
}

// Against a client gone silent, the call that waits first costs its
// limit and the one after waits briefly for the link's question; later
// calls send nothing more behind the missing answers.
TEST_F(LinkTest, NoRequestQueuesBehindAnAnswerThatDoesNotCome) {
  auto client = startClient([](const std::string&) { return ScriptedAnswer::none(); });
  RpcPeer peer{link};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, i, 300), 0);
  EXPECT_EQ(client->requests(), (std::vector<std::string>{rpcRequest(RPC_GET_PARAM, {0}),
                                                          rpcRequest(RPC_GET_CLIENT_NAME, {0})}));
  EXPECT_FALSE(rpcClientPost(link, rpcRequest(RPC_SET_PARAM, {0, 1}), 1000));
}

// An answer that is not one proper answer counts as one answer the
// moment its piece has come (even an object never closed, which waited
// for the call's limit before): the call it belongs to gets no result, the
// call does not wait out its limit (here one that would outlast the test),
// and every call after it gets its own answer. Answers nobody asked for
// are dropped.
TEST_F(LinkTest, MalformedAnswerLeavesTheLinkInStep) {
  const std::string answers[] = {"{", "%% not an answer %%", std::string("\x01\xff\x00\xfe", 4), "42", "]",
                                 "{\"result\" 5}", "{ \"result\": [ 1, }", "{ \"result\": 1 } { \"result\": 2 }"};
  for (const std::string& bad : answers) {
    SCOPED_TRACE(bad);
    auto client = startClient([&bad](const std::string& request) {
      if (paramOf(request) == 0) return ScriptedAnswer::reply(bad);
      return ScriptedAnswer::reply(resultText(paramOf(request) + 1000));
    });
    RpcBuffer buffer;
    const int count = rpcClientCall(link, rpcRequest(RPC_GET_PARAM, {0}), &buffer, 60000);
    EXPECT_GT(count, 0);
    EXPECT_NE(rpcResultInt(std::string_view(buffer.data(), static_cast<std::size_t>(std::max(count, 0)))), 1000);
    RpcPeer peer{link};
    for (long long i = 1; i <= 4; ++i) EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, static_cast<int>(i)), 1000 + i);
    rpcClientDisconnect(link);
    link = -1;
  }
}

TEST_F(LinkTest, CallFormsWriteJsonCPrintedRequests) {
  // The chunk query is given a text result and the other calls an integer.
  auto client = startClient([](const std::string& request) {
    return ScriptedAnswer::reply(methodOf(request) == RPC_GET_CHUNK ? resultText(std::string("c")) : resultText(0));
  });
  EffectClientMutex lock;
  RpcPeer peer{link, &lock};
  std::string field;
  rpcQueryInt(peer, RPC_GET_PARAM, 3);
  rpcQueryText(peer, RPC_GET_PARAM_DISPLAY, 4, field, 64);
  rpcSetParam(peer, 2, 0.1234567, 100);
  rpcSetParam(peer, 1, 1.0, 100);
  rpcCommand(peer, RPC_SET_OUTPUT_LEVEL, RPC_MUTE_LEVEL);
  rpcBareCall(peer, RPC_GET_NUM_INPUTS);
  rpcSetChunk(peer, "a\"b/c");
  rpcGetChunk(peer);
  rpcBareCall(peer, RPC_QUIT);

  // The list is in call order. Parameter values travel as whole millionths, rounded: 0.1234567
  // becomes 123457 and 1.0 becomes 1000000. Calls without arguments leave out "params" altogether,
  // and inside a text both the quote and the slash are escaped.
  EXPECT_EQ(client->requests(), (std::vector<std::string>{
                                    "{ \"method\": 13, \"params\": [ 3 ] }",
                                    "{ \"method\": 17, \"params\": [ 4 ] }",
                                    "{ \"method\": 12, \"params\": [ 2, 123457 ] }",
                                    "{ \"method\": 12, \"params\": [ 1, 1000000 ] }",
                                    "{ \"method\": 33, \"params\": [ -1000 ] }",
                                    "{ \"method\": 6 }",
                                    "{ \"method\": 31, \"params\": [ \"a\\\"b\\/c\" ] }",
                                    "{ \"method\": 30 }",
                                    "{ \"method\": 32 }",
                                }));
}

// Every kind of answer, each followed by a call that must get its own
// answer, so no answer leaves the stream out of step.
TEST_F(LinkTest, QueriesReadOnlyTheResultOfWhatTheClientAnswers) {
  struct Case {
    const char* what;
    std::string answer;
    int integer;
    std::string text;  // the field after the query, which held "before"
  };
  std::string exactly2048 = "{ \"result\": 7 }";
  // Pads with spaces before the closing brace, which JSON ignores. The object has 15 characters,
  // so 2033 spaces bring it to 2048.
  exactly2048.insert(exactly2048.size() - 1, 2048 - exactly2048.size(), ' ');
  // An integer query gives 0 for anything that is not a number, while a text query accepts a
  // number as its digits. An answer without a usable result leaves the field as it was, except
  // that one starting with a zero byte empties it.
  const std::vector<Case> cases = {
      {"integer", resultText(42), 42, "42"},
      {"text", resultText(std::string("Gain")), 0, "Gain"},
      {"negative", resultText(-3), -3, "-3"},
      {"no result", "{ \"value\": 1 }", 0, "before"},
      {"not an object", "[ 1, 2 ]", 0, "before"},
      {"not json", "hello", 0, "before"},
      {"first byte zero", std::string("\0{ \"result\": 1 }", 16), 0, ""},
      {"exactly 2048 bytes", exactly2048, 7, "7"},
      {"longer than 2048 bytes", resultText(std::string(3000, 'x')), 0, "before"},
  };
  // Declared before the client, whose script reads it by reference, so that it outlives the
  // client. It is set before each query is sent.
  std::string current;
  auto client = startClient([&](const std::string& request) {
    return ScriptedAnswer::reply(methodOf(request) == RPC_GET_NUM_PARAMS ? resultText(99) : current);
  });
  RpcPeer peer{link};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current = c.answer;
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_PARAM, 0), c.integer);
    // The method checked here has a fixed answer, 99, so leftovers of the previous answer would
    // show as another number.
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 99);
    std::string field = "before";
    rpcQueryText(peer, RPC_GET_PARAM_NAME, 0, field, RPC_PARAM_NAME_SIZE);
    EXPECT_EQ(field, c.text);
    EXPECT_EQ(rpcQueryInt(peer, RPC_GET_NUM_PARAMS, 0), 99);
  }
}

TEST_F(LinkTest, ExactlyFullResponseBufferIsTerminated) {
  std::string answer = "{ \"result\": 7 }";
  answer.insert(answer.size() - 1, 2048 - answer.size(), ' ');
  auto client = startClient([&](const std::string&) { return ScriptedAnswer::reply(answer); });
  RpcBuffer buffer;
  EXPECT_EQ(rpcClientCall(link, rpcRequest(RPC_GET_PARAM, {0}), &buffer, 1000), 2048);
  // The buffer needs room for one byte more than the longest answer: 2048 bytes fill indexes 0 to
  // 2047 and the terminator goes to 2048.
  EXPECT_EQ(buffer[2048], '\0');
  EXPECT_EQ(rpcResultInt(std::string_view(buffer.data(), 2048)), 7);
}

TEST(LinkText, LongTextsAreCutAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t field;
    std::string kept;
  };
  // The field size includes the terminator, so 32 keeps at most 31 bytes. After 30 letters a
  // two-byte character would end at byte 32 and is dropped whole; after 29 it ends at byte 31 and
  // stays. Text also stops at an embedded zero. The literals are split before "b" because a hex
  // escape would otherwise take it as another digit.
  const std::vector<Case> cases = {
      {"Gain", 32, "Gain"},
      {std::string(31, 'a'), 32, std::string(31, 'a')},
      {std::string(40, 'a'), 32, std::string(31, 'a')},
      {std::string(30, 'a') + "\xC3\xA9" "b", 32, std::string(30, 'a')},  // é would straddle the cut
      {std::string(29, 'a') + "\xC3\xA9" "b", 32, std::string(29, 'a') + "\xC3\xA9"},
      {std::string(29, 'a') + "\xE2\x82\xAC", 32, std::string(29, 'a')},  // € needs 3 bytes
      {std::string("ab\0cd", 5), 32, "ab"},
      {"x", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rpcFitText(c.text, c.field), c.kept) << c.text;
}

TEST_F(LinkTest, TextQueryIntoAFixedFieldStaysInsideIt) {
  auto client = startClient([](const std::string&) { return ScriptedAnswer::reply(resultText(std::string(200, 'n'))); });
  // The 8 extra bytes are a guard zone behind the field; any of them that changes shows a write
  // past the given size.
  char field[RPC_CATEGORY_SIZE + 8];
  std::memset(field, '#', sizeof field);
  rpcQueryText({link}, RPC_GET_CATEGORY, 0, field, RPC_CATEGORY_SIZE);
  EXPECT_EQ(std::string(field), std::string(RPC_CATEGORY_SIZE - 1, 'n'));
  for (std::size_t i = RPC_CATEGORY_SIZE; i < sizeof field; ++i) EXPECT_EQ(field[i], '#');
}

// Against a client that never answers, each form gives up after its own
// limit (each on a link of its own: on one link only the first would wait).
TEST_F(LinkTest, EachFormGivesUpAfterItsLimit) {
  struct Case {
    const char* form;
    std::function<void(const RpcPeer&)> call;
    int limitMs;
  };
  std::string field = "x";
  const std::vector<Case> cases = {
      {"set parameter from a controller", [&](const RpcPeer& peer) { rpcSetParam(peer, 0, 0.5, 5); }, 5},
      {"text query", [&](const RpcPeer& peer) { rpcQueryText(peer, RPC_GET_PARAM_NAME, 0, field, 100); }, 200},
      {"bare port count", [&](const RpcPeer& peer) { rpcBareCall(peer, RPC_GET_NUM_INPUTS); }, 200},
      {"integer query", [&](const RpcPeer& peer) { rpcQueryInt(peer, RPC_GET_PARAM, 0); }, 1000},
      {"command", [&](const RpcPeer& peer) { rpcCommand(peer, RPC_SET_ACTIVE, 1); }, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    auto client = startClient([](const std::string&) { return ScriptedAnswer::none(); });
    Clock::time_point start = Clock::now();
    c.call(RpcPeer{link});
    EXPECT_GE(msSince(start), c.limitMs);
    EXPECT_LT(msSince(start), c.limitMs + 2000);  // it gave up
    rpcClientDisconnect(link);
    link = -1;
  }
  EXPECT_EQ(field, "");
}

// The chunk goes out in writes of at most 2048 bytes; a packet socket keeps
// each write apart so the slices can be counted.
TEST(LinkChunk, SetChunkGoesOutInSlicesOf2048Bytes) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  std::string chunk(10000, 'q');
  std::string request = rpcTextRequest(RPC_SET_CHUNK, chunk);

  std::vector<std::size_t> slices;
  std::string received;
  std::thread peer([&] {
    // Larger than a slice, so a write of more than 2048 bytes would be counted at more than 2048
    // and not be cut down to the expected size.
    char buffer[4096];
    while (received.size() < request.size()) {
      ssize_t n = read(ends[1], buffer, sizeof buffer);
      if (n <= 0) return;
      slices.push_back(static_cast<std::size_t>(n));
      received.append(buffer, static_cast<std::size_t>(n));
    }
    std::string answer = resultText(0);
    (void)!write(ends[1], answer.data(), answer.size());
  });
  // The return value is the length of the answer in bytes, not the result inside it.
  EXPECT_EQ(rpcSetChunk({ends[0]}, chunk), static_cast<int>(resultText(0).size()));
  // The thread fills both the slice list and the received text, so they may be read only after the
  // join.
  peer.join();
  EXPECT_EQ(received, request);
  // The wrapping around the text adds 34 bytes, making the request 10034 bytes: four full slices
  // and a last one of 1842.
  EXPECT_EQ(slices, (std::vector<std::size_t>{2048, 2048, 2048, 2048, request.size() - 4 * 2048}));
  rpcClientDisconnect(ends[0]);
  close(ends[1]);
}

TEST_F(LinkTest, SetChunkIsAnsweredOnceTheWholeObjectArrived) {
  auto client = startClient([](const std::string& request) { return ScriptedAnswer::reply(resultText(paramOf(request))); });
  std::string chunk;
  // Numbered pieces make every stretch of the chunk different, so a lost, repeated or swapped
  // slice would show in the comparison.
  for (int i = 0; chunk.size() < 10240; ++i) chunk += "piece" + std::to_string(i) + ";";
  EXPECT_GT(rpcSetChunk({link}, chunk), 0);
  EXPECT_EQ(rpcQueryInt({link}, RPC_GET_PARAM, 5), 5);
  // Two requests in total mean the slices were put back together as one request and the query
  // after it was read separately.
  ASSERT_EQ(client->requests().size(), 2u);
  EXPECT_EQ(client->requests()[0], rpcTextRequest(RPC_SET_CHUNK, chunk));
}

TEST_F(LinkTest, GetChunkJoinsAnAnswerSplitOverReads) {
  std::string chunk;
  for (int i = 0; chunk.size() < 20000; ++i) chunk += std::to_string(i) + ",";
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    // An empty chunk is still a value; no value is kept for an answer without a result and for a
    // closed connection.
    std::optional<std::string> chunk;
  };
  const std::vector<Case> cases = {
      {"in one piece", ScriptedAnswer::reply(resultText(chunk)), chunk},
      {"in pieces with pauses", ScriptedAnswer::inPieces(resultText(chunk), 300, {1, 4000, 2048, 7000}, 40), chunk},
      {"empty chunk", ScriptedAnswer::reply(resultText(std::string())), std::string()},
      {"no result", ScriptedAnswer::reply("{ \"chunk\": \"x\" }"), std::nullopt},
      {"closed instead", ScriptedAnswer::hangUp(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = startClient([&](const std::string&) { return c.answer; });
    EXPECT_EQ(rpcGetChunk({link}), c.chunk);
    rpcClientDisconnect(link);
    link = -1;
  }
}

// The threads share one descriptor, and answers carry nothing that says which request they belong
// to. The shared lock has to cover sending and receiving together, or one thread could read the
// answer meant for another.
TEST_F(LinkTest, CallersOnSeveralThreadsEachGetTheirOwnAnswer) {
  auto client = startClient([](const std::string& request) { return ScriptedAnswer::reply(resultText(paramOf(request))); });
  EffectClientMutex lock;
  RpcPeer peer{link, &lock};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Unique over all threads, since i stays below 1000: thread 3 at step 5 asks for 3005. An
        // answer that went to the wrong caller therefore never matches.
        int param = t * 1000 + i;
        if (rpcQueryInt(peer, RPC_GET_PARAM, param) != param) ++wrong;
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(LinkTest, ClientThatClosesGivesZeroBytesThenFailures) {
  auto client = startClient([](const std::string&) { return ScriptedAnswer::hangUp(); });
  RpcBuffer buffer;
  // A closed connection gives 0 bytes here, which a caller can tell apart from the -1 of a call
  // that failed.
  EXPECT_EQ(rpcClientCall(link, rpcRequest(RPC_GET_PARAM, {0}), &buffer, 1000), 0);
  std::string name = "old";
  rpcQueryText({link}, RPC_GET_PARAM_NAME, 0, name, 100);
  EXPECT_EQ(name, "");
  EXPECT_EQ(rpcQueryInt({link}, RPC_GET_PARAM, 0), 0);
}

}  // namespace
}  // namespace kelvo::test
