// The module's identities and the references it takes and gives: on its
// faces, on its plug-in library object, and when its library is replaced.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Cv.h"
#include "Keelson/IProjectConverterFactory.h"
#include "ModuleFixture.h"
#include "Quor/Exceptions.h"

namespace moduletest {
namespace {

// ---- identity and reference counts --------------------------------------------------

TEST_F(ModuleTest, LooksUpItsFourIdentitiesOnTheirFacesAndNothingElse) {
  ML::ProjectConverterModuleRef module = MakeModule();
  ML::ProjectConverterModule* raw = module.get();
  void* primary = static_cast<ML::IProjectConverterModule*>(raw);
  void* second = static_cast<ML::IPluginModule*>(raw);
  ASSERT_NE(primary, second);

  struct Row {
    const char* name;
    velmar::utility::Guid id;
    void* face;
  };
  const Row known[] = {
      {"IProjectConverterModule", ML::IProjectConverterModule::kIID, primary},
      {"ProjectConverterModule", velmar::utility::Guid("CFCD2A2F-A6CB-49CC-8A87-77D26EA8B9CD"), primary},
      {"IPluginModule", velmar::utility::Guid("93A4108C-A51F-4E6B-AECE-45FA4751BADD"), second},
      {"QuorUnknown", velmar::utility::Guid("4F9CB3F7-C5DF-4F33-B5A5-784CDF9C3FB9"), second},
  };
  // Both faces answer alike.
  Quor::QuorUnknown* faces[] = {static_cast<ML::IProjectConverterModule*>(raw), static_cast<ML::IPluginModule*>(raw)};
  for (Quor::QuorUnknown* face : faces) {
    for (const Row& row : known) {
      SCOPED_TRACE(row.name);
      void* found = nullptr;
      EXPECT_EQ(face->LookupInterface(row.id, &found), 0);
      EXPECT_EQ(found, row.face);
    }
    const velmar::utility::Guid unknown[] = {ML::IPluginLibrary::kIID, ML::IProjectConverterFactory::kIID,
                                             velmar::utility::Guid(), ML::IPluginModuleFactory::kIID};
    for (const velmar::utility::Guid& id : unknown) {
      void* found = raw;
      EXPECT_EQ(face->LookupInterface(id, &found), Quor::kStatusNoSuchInterface);
      EXPECT_EQ(found, nullptr);
      found = raw;
      EXPECT_EQ(face->QueryInterface(id, &found), Quor::kStatusNoSuchInterface);
      EXPECT_EQ(found, nullptr);
    }
  }

  Quor::InterfaceRef<ML::IPluginModule> pluginModule = module->GetPluginModule();
  EXPECT_EQ(static_cast<void*>(pluginModule.get()), second);
  EXPECT_EQ(pluginModule->GetPluginType(), U(u"ProjectConverter"));
}

TEST_F(ScriptedModuleTest, EveryOperationLeavesTheReferenceCountsItsOwnershipRulesGive) {
  using Handed = std::vector<Quor::QuorUnknown*>;
  struct Row {
    const char* operation;
    // Runs on a module holding one reference; returns the references it
    // handed out, which the check below gives back.
    std::function<Handed(ML::ProjectConverterModule&)> run;
  };
  // The face found is the primary one for the first two ids, else the second.
  auto query = [](const velmar::utility::Guid& inIID, bool inPrimary) {
    return [inIID, inPrimary](ML::ProjectConverterModule& ioModule) {
      void* found = nullptr;
      Handed handed;
      if (static_cast<ML::IPluginModule&>(ioModule).QueryInterface(inIID, &found) == 0) {
        if (inPrimary) {
          handed.push_back(static_cast<ML::IProjectConverterModule*>(found));
        } else {
          handed.push_back(static_cast<ML::IPluginModule*>(found));
        }
      }
      return handed;
    };
  };
  Quor::RegistryKey storedKey;
  const Row rows[] = {
      {"LookupInterface",
       [](ML::ProjectConverterModule& ioModule) {
         void* found = nullptr;
         ioModule.LookupInterface(ML::IPluginModule::kIID, &found);
         ioModule.LookupInterface(ML::IProjectConverterModule::kIID, &found);
         return Handed();
       }},
      {"QueryInterface IProjectConverterModule", query(ML::IProjectConverterModule::kIID, true)},
      {"QueryInterface ProjectConverterModule", query(ML::ProjectConverterModule::kIID, true)},
      {"QueryInterface IPluginModule", query(ML::IPluginModule::kIID, false)},
      {"QueryInterface QuorUnknown", query(Quor::QuorUnknown::kIID, false)},
      {"QueryInterface unknown id", query(ML::IPluginLibrary::kIID, false)},
      {"GetPluginModule",
       [](ML::ProjectConverterModule& ioModule) { return Handed{ioModule.GetPluginModule().detach()}; }},
      {"conversion to IPluginModule",
       [](ML::ProjectConverterModule& ioModule) {
         Quor::InterfaceRef<ML::IPluginModule> converted(ML::ProjectConverterModuleRef::Share(&ioModule));
         return Handed{converted.detach()};
       }},
      {"QueryPluginInfo",
       [](ML::ProjectConverterModule& ioModule) {
         ioModule.QueryPluginInfo();
         return Handed();
       }},
      {"CallEntryPoint",
       [](ML::ProjectConverterModule& ioModule) {
         ioModule.CallEntryPoint(kSelectorOpenSetup, nullptr);
         return Handed();
       }},
      {"WriteProperties",
       [&storedKey](ML::ProjectConverterModule& ioModule) {
         bool written = false;
         ioModule.WriteProperties(storedKey, written);
         return Handed();
       }},
      {"ReadProperties",
       [&storedKey](ML::ProjectConverterModule& ioModule) {
         ioModule.ReadProperties(storedKey);
         return Handed();
       }},
      {"SetSetupData and GetSetupData",
       [](ML::ProjectConverterModule& ioModule) {
         void* block = CvNewPtr(4);
         std::memset(block, 7, 4);
         ioModule.SetSetupData(block);
         ioModule.GetSetupData();
         return Handed();
       }},
      {"SetPluginLibrary again with the same library", nullptr},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    Plugin().Reset();
    Plugin().SetInfo(OpenInfo(u"Desc", u"ext", u"Name"));
    ML::ProjectConverterModule* module = BoundModule(true).detach();
    ASSERT_EQ(mLibrary->References(), 2);

    Handed handed;
    if (row.run) {
      handed = row.run(*module);
    } else {
      module->SetPluginLibrary(AsUnknown(mLibrary.get()), true);
    }
    // The module holds its library once, and no load handle is left over.
    EXPECT_EQ(mLibrary->References(), 2);

    // Exactly 1 + handed.size() references: the module outlives all but the
    // last of them and goes with the last, letting go of its library.
    handed.push_back(static_cast<ML::IProjectConverterModule*>(module));
    for (size_t i = 0; i + 1 < handed.size(); ++i) {
      handed[i]->Release();
      ASSERT_EQ(mLibrary->References(), 2) << "module went after " << i + 1 << " of " << handed.size();
    }
    handed.back()->Release();
    EXPECT_EQ(mLibrary->References(), 1);
    EXPECT_EQ(Plugin().CallCount(kSelectorShutdown), 1);
  }
}

// An object that is not a plug-in library, counting its references.
class NotALibrary final : public Quor::QuorUnknown {
 public:
  int32_t references = 1;
  void AddRef() override { ++references; }
  void Release() override { --references; }  // owned by the test
  int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    int32_t status = LookupInterface(inIID, outInterface);
    if (status >= 0) AddRef();
    return status;
  }
  int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    if (inIID == Quor::QuorUnknown::kIID) {
      *outInterface = this;
      return 0;
    }
    *outInterface = nullptr;
    return Quor::kStatusNoSuchInterface;
  }
};

TEST_F(ScriptedModuleTest, SetPluginLibraryReplacesTheLibraryAndHandsBackTheCallersReference) {
  ML::ProjectConverterModuleRef module = BoundModule(false);
  EXPECT_EQ(mLibrary->References(), 2);
  EXPECT_EQ(mLibrary->LoadCalls(), 0);
  EXPECT_TRUE(Plugin().Selectors().empty());

  // Another library replaces the first, which is let go.
  Quor::InterfaceRef<CountingLibrary> other = CountingLibrary::Open(ScriptedPath());
  module->SetPluginLibrary(AsUnknown(other.get()), false);
  EXPECT_EQ(mLibrary->References(), 1);
  EXPECT_EQ(other->References(), 2);

  // Something that is not a library: the conversion gives null, the module
  // holds no library, and the object gets its reference back.
  NotALibrary notALibrary;
  module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>::Share(&notALibrary), false);
  EXPECT_EQ(notALibrary.references, 1);
  EXPECT_EQ(other->References(), 1);
  EXPECT_THROW(module->QueryPluginInfo(), Quor::NullInterfaceException);
  EXPECT_TRUE(Plugin().Selectors().empty());
}

TEST_F(ScriptedModuleTest, RebindingWithoutAQueryKeepsTheEntryPointResolvedBefore) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Desc", u"ext", u"Name"));
  // The scripted image stays mapped through the control, so the kept entry
  // point is still callable after its library object is let go.
  Quor::InterfaceRef<CountingLibrary> noEntry = CountingLibrary::Open(NoEntryPath());
  module->SetPluginLibrary(AsUnknown(noEntry.get()), false);
  Plugin().SetResult(kSelectorOpenSetup, 5);
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpenSetup, nullptr), 5);
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpenSetup}));
  EXPECT_EQ(noEntry->LoadCalls(), 0);
}

}  // namespace
}  // namespace moduletest
