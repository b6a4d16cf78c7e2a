// The contract suite against the in-process service, with the adaptation
// plug-in registered the way the programs register it.
#include "ContractSuite.h"

#include "analysis/KeAdaptPluginAdapter.h"
#include "analysis/LocalAnalysisService.h"

namespace {

class LocalImplementation : public ContractImplementation {
public:
    QString name() const override { return QStringLiteral("Local"); }
    bool servesAdaptationPlugin() const override { return true; }
    std::shared_ptr<IAnalysisService> create(QString* why) override
    {
        auto* adapter = new KeAdaptPluginAdapter();
        auto* service = new LocalAnalysisService();
        if (!adapter->isReady() || !service->registerPlugin(adapter, adapter->sessionFactory())) {
            *why = QStringLiteral("the adaptation plug-in is not ready");
            delete service;
            delete adapter;
            return nullptr;
        }
        return std::shared_ptr<IAnalysisService>(service, [adapter](IAnalysisService* s) {
            delete static_cast<LocalAnalysisService*>(s);
            delete adapter; // after the service: it is registered there
        });
    }
};

LocalImplementation localImplementation;

} // namespace

INSTANTIATE_TEST_SUITE_P(Local, AnalysisContract, ::testing::Values(&localImplementation), contractTestName);
