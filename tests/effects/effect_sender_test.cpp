// The effect's sender against a scripted client on a real socket: what the
// live controls hand over, and what the client receives and when.
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "host/effects/effect_sender.h"
#include "host/effects/rpc_client.h"
#include "tests/effects/scripted_client.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {
namespace {

int methodOf(const std::string& request) {
  auto at = request.find("\"method\": ");
  return at == std::string::npos ? -1 : std::stoi(request.substr(at + 10));
}

// A gate the client's script waits at until the test opens it: a client
// that is slow for exactly as long as the test wants.
class Held {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(home.socketDir());
  }
  void TearDown() override {
    sender.reset();
    if (link > 0) rpcClientDisconnect(link);
  }

  // A client that answers everything at once, except that its first
  // answer to `heldMethod` waits for `held`; the JACK name is "Amp".
  std::unique_ptr<ScriptedClient> startClient(int heldMethod) {
    auto client = std::make_unique<ScriptedClient>(home.socketDir() + "/Amp.so", [this, heldMethod](const std::string& r) {
      if (methodOf(r) == RPC_GET_CLIENT_NAME) return ScriptedAnswer::reply(resultText(std::string("Amp")));
      if (methodOf(r) == heldMethod && !heldOnce.exchange(true)) held.wait();
      return ScriptedAnswer::reply(resultText(0));
    });
    link = rpcClientConnect(home.socketDir() + "/Amp.so");
    EXPECT_GT(link, 0);
    rpcClientKnowName(link, "Amp");
    sender = std::make_unique<EffectSender>(link, lock, EffectSender::Switching{});
    return client;
  }
  // The requests the client answered, once one more call went through.
  std::vector<std::string> answered(ScriptedClient& client) {
    EXPECT_TRUE(rpcClientWaitInStep(link, 20000));
    EXPECT_GE(rpcQueryInt(RpcPeer{link, &lock, sender.get()}, RPC_GET_NUM_PARAMS, 0, 20000), 0);
    std::vector<std::string> requests = client.requests();
    std::erase_if(requests, [](const std::string& r) {
      return methodOf(r) == RPC_GET_CLIENT_NAME || methodOf(r) == RPC_GET_NUM_PARAMS;  // the link's own questions
    });
    return requests;
  }

  TempHome home{false};
  int link = -1;
  EffectClientMutex lock;
  std::unique_ptr<EffectSender> sender;
  Held held;
  std::atomic<bool> heldOnce{false};
};

// While the client is busy with one value, fifty more are handed over:
// none of the calls waits for it (the client answers only after they all
// returned), and once it answers it gets the latest value alone.
TEST_F(SenderTest, ASlowClientGetsOnlyTheLatestValue) {
  auto client = startClient(RPC_SET_PARAM);
  for (int v = 1; v <= 50; ++v) sender->setParam(3, static_cast<float>(v) / 100.0f);
  sender->setLevel(-6);
  sender->setLevel(RPC_MUTE_LEVEL);
  held.open();
  EXPECT_EQ(answered(*client), (std::vector<std::string>{rpcRequest(RPC_SET_PARAM, {3, 10000}),
                                                         rpcRequest(RPC_SET_PARAM, {3, 500000}),
                                                         rpcRequest(RPC_SET_OUTPUT_LEVEL, {RPC_MUTE_LEVEL})}));
}

// What was handed over reaches the plug-in in the order it was handed
// over, one entry of each kind, and before any call made after it: the
// display text read right after a value was set is that value's.
TEST_F(SenderTest, ACallThatFollowsSeesEverythingHandedOverBefore) {
  auto client = startClient(RPC_SET_ACTIVE);
  sender->setActive(nullptr, 1);  // the client holds its answer
  sender->setParam(0, 0.25f);
  sender->setActive(nullptr, 0);
  sender->setParam(1, 0.5f);
  sender->setParam(0, 0.75f);
  std::string display;
  std::thread reading([&] {
    rpcQueryText(RpcPeer{link, &lock, sender.get()}, RPC_GET_PARAM_DISPLAY, 0, display, 64, 20000);
  });
  held.open();
  reading.join();
  EXPECT_EQ(answered(*client), (std::vector<std::string>{
                                   rpcRequest(RPC_SET_ACTIVE, {1}),
                                   rpcRequest(RPC_SET_ACTIVE, {0}),
                                   rpcRequest(RPC_SET_PARAM, {1, 500000}),
                                   rpcRequest(RPC_SET_PARAM, {0, 750000}),
                                   rpcRequest(RPC_GET_PARAM_DISPLAY, {0}),
                               }));
}

// A switch takes its parameter to the end farther from the value the
// plug-in has as far as the host knows it: read or sent last.
TEST_F(SenderTest, ASwitchTogglesFromTheValueTheHostKnows) {
  auto client = startClient(-1);
  struct Case {
    float known;
    bool toMax;
  };
  // Between 0.25 and 0.75: 0.5 is as near to both and goes to the minimum.
  for (const Case& c : {Case{0.3f, true}, Case{0.5f, false}, Case{0.75f, false}, Case{0.25f, true}}) {
    sender->noteValue(2, c.known);
    EXPECT_EQ(sender->toggle(2, 0.25f, 0.75f), c.toMax) << c.known;
  }
  EXPECT_TRUE(sender->toggle(5, 0.0f, 1.0f));  // nothing known: from the minimum
  EXPECT_FALSE(sender->toggle(5, 0.0f, 1.0f));
  const std::vector<std::string> sent = answered(*client);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), rpcRequest(RPC_SET_PARAM, {5, 0}));
}

// What the host knows the plug-in holds, as a restarted client is given
// it: every value handed over or noted, the latest of each; a chunk holds
// every value, so only values after it are known beside it.
TEST_F(SenderTest, WhatThePlugInHoldsAsTheHostKnowsIt) {
  auto client = startClient(-1);
  sender->noteValue(0, 0.1f);
  sender->setParam(1, 0.2f);
  sender->setParam(1, 0.3f);
  EXPECT_EQ(sender->known(), (EffectSender::Known{{{0, 0.1f}, {1, 0.3f}}, std::nullopt}));
  sender->noteChunk("state");
  sender->setParam(2, 0.4f);
  EXPECT_EQ(sender->known(), (EffectSender::Known{{{2, 0.4f}}, std::string("state")}));
}

}  // namespace
}  // namespace kelvo::test
