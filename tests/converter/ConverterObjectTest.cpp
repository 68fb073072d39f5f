// The converter as a component object: creation, identity, priority, and
// the contract checks of its operations.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConverterFixture.h"
#include "Keelson/IProjectConverterModule.h"
#include "ML/IPluginModule.h"
#include "Quor/Exceptions.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

// The object answers to its interface, its class and the root, all with the same address, and
// refuses identifiers of the module's interfaces and the nil one. It then checks that references
// are counted separately for a query and for the handle's GetProjectConverter.
TEST_F(ConverterTest, AnswersForItsOwnInterfacesOnly) {
  MakeConverter();
  ML::IProjectConverter* face = mConverter.get();
  struct Case {
    const char* name;
    velmar::utility::Guid iid;
    bool found;
  };
  const Case cases[] = {
      {"IProjectConverter", ML::IProjectConverter::kIID, true},
      {"the class", ML::ProjectConverter::kIID, true},
      {"root", Quor::QuorUnknown::kIID, true},
      {"IProjectConverterModule", ML::IProjectConverterModule::kIID, false},
      {"IPluginModule", ML::IPluginModule::kIID, false},
      {"nil", velmar::utility::Guid(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pointer that is neither null nor valid shows that a refused lookup really sets the result
    // to null.
    void* found = reinterpret_cast<void*>(0x1234);
    const int32_t status = face->LookupInterface(c.iid, &found);
    if (c.found) {
      EXPECT_EQ(0, status);
      EXPECT_EQ(static_cast<void*>(face), found);
    } else {
      EXPECT_EQ(Quor::kStatusNoSuchInterface, status);
      EXPECT_EQ(nullptr, found);
    }
  }

  // A query adds a reference of its own: dropping it leaves the object alive.
  void* queried = nullptr;
  ASSERT_EQ(0, face->QueryInterface(ML::IProjectConverter::kIID, &queried));
  static_cast<ML::IProjectConverter*>(queried)->Release();
  ML::IProjectConverterRef again = Handle()->GetProjectConverter();
  // Compared by address: the reference has to lead to this very object, not to another converter.
  EXPECT_EQ(face, again.get());
  again.reset();
  // Calling the converter after both extra references are gone shows that the fixture's own
  // reference still keeps it alive.
  EXPECT_TRUE(ConvertedData().empty());
}

// The value must pass through unchanged, including zero, a negative number and one that needs 28
// bits.
TEST_F(ConverterTest, PriorityIsTheModulesOpenPriority) {
  for (int32_t priority : {0, 42, -7, 268435455}) {
    SCOPED_TRACE(priority);
    Capabilities capabilities;
    capabilities.priority = priority;
    MakeConverter(capabilities);
    EXPECT_EQ(priority, mConverter->GetPriority());
  }
}

// The counterpart of the next test: with a valid module the contract check in Create stays silent.
TEST_F(ConverterTest, CreateWithAModuleReportsNothing) {
  MakeConverter();
  EXPECT_TRUE(refhost::ContractReports().empty());
}

// Create reports the null module but still returns an object, so the error appears only when an
// operation needs the module. Open and Save clear the caller's error text before they raise, which
// is why it is set to a stale value ahead of each.
TEST_F(ConverterTest, ANullModuleIsReportedAndEveryModuleOperationRaises) {
  mConverter = ML::ProjectConverter::Create(ML::ProjectConverterModuleRef());
  ASSERT_TRUE(mConverter);

  // Read before any operation runs, so the single report can come only from Create.
  const std::vector<refhost::ContractReport> reports = refhost::ContractReports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("inModule != NULL", reports[0].expression);
  EXPECT_EQ("ML::ProjectConverter::Create", reports[0].functionName);
  EXPECT_NE(std::string::npos, reports[0].sourceFile.find("ProjectConverter"));

  mErrorString = u"stale";
  EXPECT_THROW(Open(), Quor::NullInterfaceException);
  EXPECT_TRUE(mErrorString.empty());
  mErrorString = u"stale";
  EXPECT_THROW(Save(WriteSourceFile("source", Pattern(10))), Quor::NullInterfaceException);
  EXPECT_TRUE(mErrorString.empty());
  EXPECT_THROW(mConverter->GetPriority(), Quor::NullInterfaceException);

  // No conversion ran, so the suite takes nothing for it.
  std::vector<uint8_t> buffer = Pattern(1024);
  // The buffer and length would be acceptable during an open; the refusal comes from there being
  // no running conversion, and the data stays empty.
  EXPECT_EQ(PROJECT_CONVERTER_SUITE_BAD_PARAMETER, ML::WriteProjectData(Handle(), 5, buffer.data()));
  EXPECT_TRUE(ConvertedData().empty());
}

// The contract check only reports: the save is sent with the empty path, and its status is still
// the plug-in's. The 300 source bytes arriving in full show that the rest of the operation is not
// cut short.
TEST_F(ConverterTest, SavingToAnEmptyPathIsReportedAndGoesOn) {
  MakeConverter();
  const std::vector<uint8_t> source = Pattern(300);

  EXPECT_EQ(0, mConverter->SaveProject(nullptr, UTF16String(), WriteSourceFile("source", source), mErrorString,
                                       velmar::utility::Guid(), false));

  const std::vector<refhost::ContractReport> reports = refhost::ContractReports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("!inFilePath.empty()", reports[0].expression);
  EXPECT_EQ("ML::ProjectConverter::SaveProject", reports[0].functionName);
  // Tells an empty path that was received from no path having been recorded at all.
  EXPECT_TRUE(mPlugin->HasLastFilePath(4));
  EXPECT_TRUE(mPlugin->LastFilePath(4).empty());
  EXPECT_EQ(source, mPlugin->ReadBytes());
}

}  // namespace
}  // namespace keelson_test
