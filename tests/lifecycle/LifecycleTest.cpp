// The module's two exports: balanced initialisation, the four registrations
// with the host and their order, and what stays registered after Shutdown.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Keelson/IProjectConverterFactory.h"
#include "Keelson/Keelson.h"
#include "ProjectConverter.h"
#include "ProjectConverterFactory.h"
#include "ProjectConverterPlugin.h"
#include "Quor/ClassFactory.h"
#include "refhost/TestHooks.h"

namespace {

using ML::ProjectConverterFactory;
using Events = std::vector<std::string>;

// What InstanceCountForTesting gives while no factory exists. It is not 0, so "no factory" has to
// be compared with this constant.
constexpr int32_t kNoFactory = -10000000;

// The expected events are compared as whole strings and in order, so a change in the host's
// wording of an event must be made here too.
const std::string kGantryInitialize = "Gantry::Initialize";
const std::string kGantryShutdown = "Gantry::Shutdown";
const std::string kClass =
    "RegisterQuorClass F3EE15AF-3734-4D0B-BBDA-B6C758CABCA0 kProjectConverterFactoryClassID ProjectConverterFactory";
const std::string kSuite = "RegisterSuite Calvane Project Converter Suite 1";
const std::string kModuleFactory = "RegisterPluginModuleFactory 2D887736-82FA-4239-9B42-9019215E470D";
const std::string kHandlerSet = "RegisterProjectConverterFileFilterHandler set";
const std::string kHandlerNull = "RegisterProjectConverterFileFilterHandler null";
const std::string kOutputContractThrow =
    "ThrowError $$$/velmar/utility/Error/Contract/OutputContractViolation=An output contract violation has occurred! "
    "105 26";

int32_t InstanceCount() { return ProjectConverterFactory::InstanceCountForTesting(); }

long Occurrences(const Events& inEvents, const std::string& inEvent) {
  return std::count(inEvents.begin(), inEvents.end(), inEvent);
}

// Drops the Gantry events, which are logged for nested Initialize and Shutdown calls as well, and
// keeps the rest in order. What remains shows when the count left 0 or came back to it.
Events WithoutGantry(const Events& inEvents) {
  Events kept;
  for (const std::string& event : inEvents) {
    if (event != kGantryInitialize && event != kGantryShutdown) kept.push_back(event);
  }
  return kept;
}

// Detects the handler by its effect: the host can build its list of importable file types while a
// handler is set, and the call gives false once it is withdrawn. The filter and extensions
// themselves are not looked at.
bool HandlerInstalled() {
  velmar::utility::UTF16String filter;
  std::set<velmar::utility::UTF16String> extensions;
  return refhost::BuildImportableFileTypes(false, filter, extensions);
}

// The identity of the module factory the framework holds, or null.
Quor::QuorUnknown* RegisteredFactory() {
  // The references in this vector end with the function, so the pointer returned is borrowed. It
  // adds nothing to InstanceCount and is good for comparison while the framework keeps its own
  // reference.
  std::vector<ML::IPluginModuleFactoryRef> factories = refhost::RegisteredModuleFactories();
  // More than one registered factory gives null too, so a duplicate registration fails the
  // callers' checks.
  if (factories.size() != 1) return nullptr;
  return factories.front().get();
}

// Runs inWork on a thread of its own and waits for it. If the lifecycle
// mutex were still held by this thread, the other could not get in.
template <class Work>
void OnAnotherThread(Work inWork) {
  // Joining before the return lets the caller read the host's events without racing the work.
  std::thread thread(inWork);
  thread.join();
}

// Each test starts and ends without a factory. Shutdown leaves the framework's reference in place,
// so TearDown has to drop the registrations before it can expect the factory to be gone.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::Reset();
    ASSERT_EQ(InstanceCount(), kNoFactory);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave these injected failures on, so they are
    // switched off here as well.
    refhost::SetRegistrationThrows("");
    refhost::SetSuiteRegistryRefuses(false);
    // The end of the host's life: it lets go of the factory.
    refhost::DropRegistrations();
    EXPECT_EQ(InstanceCount(), kNoFactory);
  }
};

// Takes the count through 0, 1, 2, 1 and 0. Registrations appear on the first rise, and the
// withdrawal on the last fall.
TEST_F(LifecycleTest, FirstInitializeRegistersInOrderAndTheLastShutdownWithdrawsTheHandler) {
  EXPECT_EQ(ML::Keelson::Initialize(), 0);
  EXPECT_EQ(refhost::Events(), (Events{kGantryInitialize, kClass, kSuite, kModuleFactory, kHandlerSet}));

  // The suite table as registered: the two data functions, in this order.
  const ProjectConverterSuite* suite = static_cast<const ProjectConverterSuite*>(
      refhost::FindSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION));
  ASSERT_NE(suite, nullptr);
  EXPECT_EQ(suite->WriteProjectData, &ML::WriteProjectData);
  EXPECT_EQ(suite->ReadProjectData, &ML::ReadProjectData);
  EXPECT_EQ(InstanceCount(), 1);  // the framework's reference

  refhost::ClearEvents();
  EXPECT_EQ(ML::Keelson::Initialize(), 0);
  // The count goes from 1 to 2, so nothing is registered a second time.
  EXPECT_EQ(refhost::Events(), Events{kGantryInitialize});

  refhost::ClearEvents();
  EXPECT_EQ(ML::Keelson::Shutdown(), 0);
  // The count falls from 2 to 1 and the handler has to stay for the remaining user.
  EXPECT_EQ(refhost::Events(), Events{kGantryShutdown});
  EXPECT_TRUE(HandlerInstalled());

  refhost::ClearEvents();
  EXPECT_EQ(ML::Keelson::Shutdown(), 0);
  // The handler is withdrawn before Gantry is shut down.
  EXPECT_EQ(refhost::Events(), (Events{kHandlerNull, kGantryShutdown}));
  EXPECT_FALSE(HandlerInstalled());
  // Only the handler goes: the rest stays registered.
  EXPECT_NE(refhost::FindSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION), nullptr);
  EXPECT_NE(RegisteredFactory(), nullptr);
  EXPECT_EQ(InstanceCount(), 1);
}

TEST_F(LifecycleTest, InitializingAgainRegistersAgainWithTheFactoryTheFrameworkStillHolds) {
  ML::Keelson::Initialize();
  ML::Keelson::Shutdown();
  // The raw pointer stays usable for the comparison below because the framework holds its
  // reference across the Shutdown.
  Quor::QuorUnknown* const first = RegisteredFactory();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceCount(), 1);

  ML::Keelson::Initialize();
  const Events events = refhost::Events();
  // Nine events: four registrations, one withdrawal, then the same four again, since the count had
  // returned to 0.
  EXPECT_EQ(WithoutGantry(events), (Events{kClass, kSuite, kModuleFactory, kHandlerSet, kHandlerNull, kClass, kSuite,
                                           kModuleFactory, kHandlerSet}));
  EXPECT_EQ(Occurrences(events, kGantryInitialize), 2);
  EXPECT_EQ(RegisteredFactory(), first);
  // The replaced registration's reference went back.
  EXPECT_EQ(InstanceCount(), 1);
  ML::Keelson::Shutdown();
}

TEST_F(LifecycleTest, RefusedSuiteIsReportedOnceAndTheOtherRegistrationsGoOn) {
  refhost::SetSuiteRegistryRefuses(true);
  // A refused suite does not make Initialize fail: it still returns 0 and the call is counted.
  EXPECT_EQ(ML::Keelson::Initialize(), 0);
  const std::vector<refhost::ContractReport> reports = refhost::ContractReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].functionName, "ML::Keelson::Initialize");
  EXPECT_NE(reports[0].expression.find("=="), std::string::npos) << reports[0].expression;
  const std::string file = "Keelson.cpp";
  // The size is tested first because compare throws when its start position lies past the end of
  // the string, which the subtraction would cause for a shorter name.
  EXPECT_TRUE(reports[0].sourceFile.size() >= file.size() &&
              reports[0].sourceFile.compare(reports[0].sourceFile.size() - file.size(), file.size(), file) == 0)
      << reports[0].sourceFile;

  const Events events = WithoutGantry(refhost::Events());
  // The dialog and the throw stand where the suite's event would be, between the class and the
  // module factory. That makes five events instead of four.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], kClass);
  // Checked by its prefix alone, as the rest of the dialog's text is not fixed by this test.
  EXPECT_EQ(events[1].rfind("ContractDialog ", 0), 0u) << events[1];
  EXPECT_EQ(events[2], kOutputContractThrow);
  EXPECT_EQ(events[3], kModuleFactory);
  EXPECT_EQ(events[4], kHandlerSet);
  EXPECT_EQ(refhost::FindSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION), nullptr);

  // Counted as usual: one Shutdown balances it.
  refhost::SetSuiteRegistryRefuses(false);
  refhost::ClearEvents();
  ML::Keelson::Shutdown();
  EXPECT_EQ(refhost::Events(), (Events{kHandlerNull, kGantryShutdown}));
}

TEST_F(LifecycleTest, CreateRequestsGiveTheOneFactoryRegisteredAsModuleFactory) {
  ML::Keelson::Initialize();
  const velmar::utility::Guid classID(KEELSON_PROJECT_CONVERTER_FACTORY_CLASS_ID);
  Quor::QuorUnknownRef first = Quor::CreateClassInstanceRef(classID);
  Quor::QuorUnknownRef second = Quor::CreateClassInstanceRef(classID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first.get(), RegisteredFactory());
  // One reference is the framework's and two are held by first and second. The count is read
  // before the factory reference below is made, which could change it.
  EXPECT_EQ(InstanceCount(), 3);
  // Asks the same object for its factory interface; an empty reference would mean it does not
  // offer one.
  ML::IProjectConverterFactoryRef factory(first);
  EXPECT_TRUE(factory);
  ML::Keelson::Shutdown();
}

// A registration that raises: the exception passes out, the count stays
// unchanged (so the next Initialize registers everything again) and the
// lifecycle mutex is free for other threads.
TEST_F(LifecycleTest, RegistrationThatRaisesLeavesTheCountUnchangedAndTheMutexFree) {
  // One row for each registration step: the operation made to raise, the events logged before it,
  // and the instance count left behind.
  struct Case {
    std::string operation;
    Events madeBefore;
    int32_t instanceCountAfter;
  };
  // The first three rows leave no factory, because the framework has not taken a reference yet. In
  // the last row the module factory is already registered when the handler raises, so one
  // reference remains.
  const Case cases[] = {
      {"RegisterQuorClass", {kGantryInitialize}, kNoFactory},
      {"RegisterSuite", {kGantryInitialize, kClass}, kNoFactory},
      {"RegisterPluginModuleFactory", {kGantryInitialize, kClass, kSuite}, kNoFactory},
      {"RegisterProjectConverterFileFilterHandler", {kGantryInitialize, kClass, kSuite, kModuleFactory}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Clears the log, so that madeBefore is compared with this row's events alone.
    refhost::Reset();
    refhost::SetRegistrationThrows(c.operation);
    EXPECT_THROW(ML::Keelson::Initialize(), std::runtime_error);
    refhost::SetRegistrationThrows("");
    // The operation that raises leaves no event of its own.
    EXPECT_EQ(refhost::Events(), c.madeBefore);
    EXPECT_EQ(InstanceCount(), c.instanceCountAfter);

    refhost::ClearEvents();
    OnAnotherThread([] {
      ML::Keelson::Initialize();
      ML::Keelson::Shutdown();
    });
    // The full set of registrations shows that the count was still 0. Had the failed call been
    // counted, this Initialize would have logged its Gantry event and nothing more.
    EXPECT_EQ(refhost::Events(),
              (Events{kGantryInitialize, kClass, kSuite, kModuleFactory, kHandlerSet, kHandlerNull, kGantryShutdown}));
    // The framework keeps the factory after Shutdown, and the next row expects to begin without
    // one.
    refhost::DropRegistrations();
    EXPECT_EQ(InstanceCount(), kNoFactory);
  }
}

TEST_F(LifecycleTest, ShutdownThatRaisesLeavesTheMutexFree) {
  ML::Keelson::Initialize();
  // Set after Initialize, so that it hits the withdrawal and not the registration, which goes
  // through the same operation.
  refhost::SetRegistrationThrows("RegisterProjectConverterFileFilterHandler");
  EXPECT_THROW(ML::Keelson::Shutdown(), std::runtime_error);
  refhost::SetRegistrationThrows("");
  // The count was lowered before the withdrawal raised.
  refhost::ClearEvents();
  OnAnotherThread([] { ML::Keelson::Initialize(); });
  // With the count left at 1, this Initialize would have registered nothing.
  EXPECT_EQ(refhost::Events(), (Events{kGantryInitialize, kClass, kSuite, kModuleFactory, kHandlerSet}));
  ML::Keelson::Shutdown();
}

// Each thread keeps its own calls balanced, so the count cannot fall below 0 however the threads
// interleave.
TEST_F(LifecycleTest, PairsFromManyThreadsKeepTheCountAndRegistrationsConsistent) {
  constexpr int kThreads = 6;
  constexpr int kPairs = 300;
  std::atomic<bool> start{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The lambda captures start by reference, so the threads have to be joined before this
    // function returns. Waiting on the flag makes their pairs overlap instead of running one
    // thread after another.
    threads.emplace_back([&] {
      while (!start.load()) std::this_thread::yield();
      for (int pair = 0; pair < kPairs; ++pair) {
        ML::Keelson::Initialize();
        ML::Keelson::Shutdown();
      }
    });
  }
  start.store(true);
  for (std::thread& thread : threads) thread.join();

  const Events events = refhost::Events();
  // 6 threads with 300 pairs make 1800 of each event, whether or not a call changed the
  // registrations.
  EXPECT_EQ(Occurrences(events, kGantryInitialize), kThreads * kPairs);
  EXPECT_EQ(Occurrences(events, kGantryShutdown), kThreads * kPairs);
  // Every rise from 0 registers all four, every return to 0 withdraws the
  // handler, and nothing happens in between.
  const Events registrations = WithoutGantry(events);
  // How often the count returns to 0 depends on scheduling, so the number of cycles is not fixed;
  // the log only has to be whole repeats of these five events.
  const Events cycle{kClass, kSuite, kModuleFactory, kHandlerSet, kHandlerNull};
  ASSERT_FALSE(registrations.empty());
  ASSERT_EQ(registrations.size() % cycle.size(), 0u);
  for (size_t i = 0; i < registrations.size(); ++i) {
    // Event 7, for example, has to equal cycle[2], the module factory. Two threads registering at
    // once would break this order.
    ASSERT_EQ(registrations[i], cycle[i % cycle.size()]) << "at " << i;
  }
  EXPECT_FALSE(HandlerInstalled());
  // However many cycles ran, the framework ends up with a single reference to the factory.
  EXPECT_EQ(InstanceCount(), 1);

  // Balanced: the next Initialize starts from 0 again.
  refhost::ClearEvents();
  ML::Keelson::Initialize();
  EXPECT_EQ(refhost::Events(), (Events{kGantryInitialize, kClass, kSuite, kModuleFactory, kHandlerSet}));
  ML::Keelson::Shutdown();
}

}  // namespace
