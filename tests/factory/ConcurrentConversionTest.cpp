// Converters of different modules running at the same time on threads of
// their own: each conversion sees its own plug-in's result and error text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FactoryTestBase.h"
#include "Keelson/IProjectConverterFactory.h"
#include "ProjectConverterPlugin.h"

namespace keelson_test {
namespace {

using String = velmar::utility::UTF16String;

class ConcurrentConversionTest : public FactoryTestBase {};

TEST_F(ConcurrentConversionTest, TwoModulesConvertingAtOnceEachGetTheirOwnPluginsErrorText) {
  constexpr int kRounds = 2000;
  const std::u16string texts[2] = {u"the first plug-in failed", u"the second plug-in failed"};
  std::vector<ML::IProjectConverterRef> converters;
  for (int i = 0; i < 2; ++i) {
    ML::IProjectConverterModule* module = Add(OpenInfo(u"Format (*.fmt)", u"*.fmt", i));
    ScriptedPluginControl& plugin = *mConverters.back().control;
    plugin.SetSkipSuite(true);
    plugin.SetResult(kSelectorOpen, kResultError);
    plugin.SetErrorText(kSelectorOpen, texts[i]);
    converters.push_back(mFactory->CreateProjectConverter(ML::IProjectConverterModuleRef::Share(module)));
    ASSERT_TRUE(converters.back());
  }

  // Both threads start together and run their conversions side by side;
  // a text kept for the whole process would reach the wrong thread.
  std::atomic<int> waiting{2};
  int wrong[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      const String expected(texts[i].data(), texts[i].size());
      for (int round = 0; round < kRounds; ++round) {
        String error;
        const int32_t status = converters[i]->OpenProject(nullptr, u"/nowhere/project.fmt", error, true);
        if (status != -1 || error != expected) ++wrong[i];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
  EXPECT_EQ(mConverters[0].control->CallCount(kSelectorOpen), kRounds);
  EXPECT_EQ(mConverters[1].control->CallCount(kSelectorOpen), kRounds);
}

}  // namespace
}  // namespace keelson_test
