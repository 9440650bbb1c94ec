#pragma once
// A manager started on a scripted library.
#include <gtest/gtest.h>

#include "game/net/network.h"
#include "tests/game/net/scripted_ruxel.h"

class ScriptedNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    hollink::SetRuxelFactoryForTests([this] {
      lib = new ScriptedRuxel;
      Script(*lib);
      return lib;
    });
    ASSERT_TRUE(net.Startup(nullptr, true));
  }
  void TearDown() override {
    net.Shutdown();
    hollink::SetRuxelFactoryForTests(nullptr);
  }
  virtual void Script(ScriptedRuxel&) {}

  // Hosting: created at the first answer, the given slots active.
  void Host(std::initializer_list<int> slots) {
    lib->SetActive(slots);
    net.CreateSession(4, 0, u"Race", nullptr);
    ASSERT_EQ(net.PollCreateSession(), 1);
  }

  ScriptedRuxel* lib = nullptr;
  CGameNetwork net;
};
