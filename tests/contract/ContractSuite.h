// The contract suite of IAnalysisService: the same tests for every
// implementation (in-process, the service program over HTTP, the router).
// An implementation takes part through a ContractImplementation and one
// instantiation line in its own test file:
//
//   INSTANTIATE_TEST_SUITE_P(Http, AnalysisContract, ::testing::Values(&httpImplementation),
//                            contractTestName);
//
// The suite writes its files into a temporary folder on this machine and
// hands their paths to the service, so the implementation must read files
// from the same file system.
#pragma once

#include "analysiscontract/IAnalysisService.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class ContractImplementation {
public:
    virtual ~ContractImplementation() = default;
    // A short name for the test names ("Local", "Http").
    virtual QString name() const = 0;
    // A service ready for one test, or null with the reason in why. Handles
    // and sessions left by earlier tests may still be held by it.
    virtual std::shared_ptr<IAnalysisService> create(QString* why) = 0;
    // Whether the adaptation plug-in "keadapt.current_loop_pi" is registered,
    // with a session factory, in the service it creates.
    virtual bool servesAdaptationPlugin() const = 0;
};

class AnalysisContract : public ::testing::TestWithParam<ContractImplementation*> {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString& fileName) const { return m_folder.filePath(fileName); }

    std::shared_ptr<IAnalysisService> service;

private:
    QTemporaryDir m_folder;
};

std::string contractTestName(const ::testing::TestParamInfo<ContractImplementation*>& info);
