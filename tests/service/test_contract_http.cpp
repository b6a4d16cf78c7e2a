// The contract suite of IAnalysisService against HttpAnalysisService talking
// to a real KeltaAnalysisService process, started by ServiceSupervisor the
// way the workbench starts it. The suite's files lie in this program's
// temporary folder and in the shared folder of public sample files, the two
// folders the service is allowed to use.
#include "ContractFiles.h"
#include "ContractSuite.h"

#include "analysisclient/HttpAnalysisService.h"
#include "analysisclient/ServiceSupervisor.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

// The temporary folder of the whole program (TMPDIR, so the suite's own
// temporary folders land inside) with the runtime folder of the service.
class HttpEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_root->isValid());
        QDir(m_root->path()).mkdir("run");
        QFile::setPermissions(m_root->filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_oldTmp = qgetenv("TMPDIR");
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", m_root->path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_root->filePath("run").toLocal8Bit());
    }
    void TearDown() override
    {
        supervisor.reset();
        qputenv("TMPDIR", m_oldTmp);
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        m_root.reset();
    }
    QString dataFolder() const { return m_root->path(); }

    std::unique_ptr<ServiceSupervisor> supervisor;

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_oldTmp;
    QByteArray m_oldRuntime;
};

HttpEnvironment* environment = static_cast<HttpEnvironment*>(::testing::AddGlobalTestEnvironment(new HttpEnvironment));

class HttpImplementation : public ContractImplementation {
public:
    QString name() const override { return QStringLiteral("Http"); }
    bool servesAdaptationPlugin() const override { return true; }
    std::shared_ptr<IAnalysisService> create(QString* why) override
    {
        if (!environment->supervisor) {
            environment->supervisor = std::make_unique<ServiceSupervisor>();
            environment->supervisor->setDataFolders(
                {environment->dataFolder(), QFileInfo(contractfiles::publicMdf4("peak_simple.mf4")).absolutePath()});
        }
        ServiceSupervisor& supervisor = *environment->supervisor;
        if (!supervisor.ensureRunning()) {
            *why = supervisor.lastError();
            return nullptr;
        }
        auto service = std::make_shared<HttpAnalysisService>(QStringLiteral("127.0.0.1"), supervisor.port());
        service->setAccess(supervisor.accessToken(), supervisor.transferFolder());
        return service;
    }
};

HttpImplementation httpImplementation;

} // namespace

INSTANTIATE_TEST_SUITE_P(Http, AnalysisContract, ::testing::Values(&httpImplementation), contractTestName);
