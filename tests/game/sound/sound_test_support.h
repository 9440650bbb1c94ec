/*
 * Base fixture that starts a quality 1 sound system for each test and lets the test move playback
 * on by an exact number of frames.
 */
#pragma once
// A sound system on the on-request null output, in a fresh data folder.
#include <gtest/gtest.h>

#include <memory>

#include "game/sound/sound_system.h"
#include "platform/miles/sound_mixer.h"
#include "tests/fixtures/temp_dir.h"

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MixOnRequest(true);
    sound_ = std::make_unique<CGameSoundSystem>();
    ASSERT_TRUE(sound_->Init(1, 0, "miles\\"));
  }
  void TearDown() override {
    // The system goes first, while the mixer settings it was started with still hold.
    sound_.reset();
    platform::MixOnRequest(false);
    platform::MixResetProviders();
  }
  void Render(std::size_t frames) { platform::MixRenderFrames(sound_->Driver(), nullptr, frames); }

  fixtures::TempDir dir_;
  std::unique_ptr<CGameSoundSystem> sound_;
};
