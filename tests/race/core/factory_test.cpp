// The race library as the game reaches it: loaded by the name "Dunvik.dll", its one export
// resolved by name, and the factory walked.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/module.h"
#include "race/dunvik.h"

namespace {

// Every byte of a fixed name field after the text is zero.
bool ZeroFilled(const char (&name)[64]) {
  const std::size_t n = strnlen(name, sizeof(name));
  for (std::size_t i = n; i < sizeof(name); ++i)
    if (name[i] != 0) return false;
  return true;
}

TEST(ComponentFactory, LoadedByNameAnswersItsTable) {
  HMODULE lib = LoadLibraryA("Dunvik.dll");
  ASSERT_NE(lib, nullptr) << "libDunvik.so beside the test";
  auto getFactory = reinterpret_cast<GetFactoryProc>(GetProcAddress(lib, "GetFactory"));
  ASSERT_NE(getFactory, nullptr);

  ITaviComponentFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->GetVersion(), 1);

  const char* const names[] = {"Race", "Replay"};
  for (int i = 0; i < 2; ++i) {
    const stComponentInfo* info = factory->GetComponentInfo(i);
    ASSERT_NE(info, nullptr) << i;
    EXPECT_STREQ(info->szName, names[i]);
    EXPECT_TRUE(ZeroFilled(info->szName));
    ASSERT_EQ(info->iNumOperations, 3);
    const char* const ops[] = {"Init", "Load", "Unload"};
    const std::int32_t values[] = {1, 1, 0};
    for (int k = 0; k < 3; ++k) {
      EXPECT_STREQ(info->psOperations[k].szName, ops[k]);
      EXPECT_TRUE(ZeroFilled(info->psOperations[k].szName));
      EXPECT_EQ(info->psOperations[k].iValue, values[k]);
    }
  }
  EXPECT_EQ(factory->GetComponentInfo(0)->psOperations, factory->GetComponentInfo(1)->psOperations);
  for (int index : {-1, 2, 1000, -2147483647 - 1}) EXPECT_EQ(factory->GetComponentInfo(index), nullptr) << index;
  for (std::uint32_t type : {5u, 6u, 0xFFFFFFFFu}) EXPECT_EQ(factory->CreateComponent(type), nullptr) << type;
  // The race: a component whose Command answers the snapshot size of a race without bikes.
  ITaviComponent* race = factory->CreateComponent(COMPONENT_RACE);
  ASSERT_NE(race, nullptr);
  std::int32_t fullState = 0;
  EXPECT_EQ(race->Command(1000, &fullState), 16);
  race->Release();
  // The network race client: a client's Command answers 0 whatever it is given.
  ITaviComponent* net = factory->CreateComponent(COMPONENT_NET_RACE);
  ASSERT_NE(net, nullptr);
  std::int32_t data = 7;
  for (std::uint32_t id : {0u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(net->Command(id, &data), 0) << id;
  EXPECT_EQ(net->Command(1000, nullptr), 0);
  EXPECT_EQ(data, 7);
  EXPECT_FALSE(net->AddListener(net));
  net->Release();
  // The replay recorder, the ghost client and the environment alone: each its own component.
  for (std::uint32_t type : {COMPONENT_REPLAY, COMPONENT_GHOST, COMPONENT_ENVIRONMENT}) {
    ITaviComponent* c = factory->CreateComponent(type);
    ASSERT_NE(c, nullptr) << type;
    if (type == COMPONENT_ENVIRONMENT) {
      EXPECT_FALSE(c->AddListener(c));
    }
    c->Release();
  }

  // Any number of factories; each is freed by its own Release (the sanitizer build sees a leak).
  ITaviComponentFactory* second = getFactory();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, factory);
  second->Release();
  factory->Release();
  EXPECT_TRUE(FreeLibrary(lib));
}

}  // namespace
