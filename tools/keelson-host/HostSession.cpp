#include "HostSession.h"

#include "Keelson/Keelson.h"
#include "Quor/ClassFactory.h"
#include "refhost/TestHooks.h"

namespace keelsonhost {

HostSession::HostSession() { ML::Keelson::Initialize(); }

HostSession::~HostSession() {
  mFactory.reset();
  mFramework.Clear();
  ML::Keelson::Shutdown();
  // The end of the host's life: the framework lets go of the module factory,
  // which releases the last modules (each tells its plug-in so).
  refhost::DropRegistrations();
}

bool HostSession::Scan(const refhost::PluginFramework::Options& inOptions, std::string& outError) {
  return mFramework.Scan(inOptions, outError);
}

ML::IProjectConverterFactory& HostSession::Factory() {
  if (!mFactory) {
    mFactory = ML::IProjectConverterFactoryRef(
        Quor::CreateClassInstanceRef(velmar::utility::Guid(KEELSON_PROJECT_CONVERTER_FACTORY_CLASS_ID)));
  }
  return *mFactory;
}

}  // namespace keelsonhost
