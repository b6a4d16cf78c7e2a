#pragma once

#include "analysiscontract/AnalysisContract.h"
#include "servicecore/ClientLog.h"
#include "servicecore/PathPolicy.h"
#include "servicecore/ReplyFiles.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>

class LocalAnalysisService;

// One finished job: the service runs a job to its end inside the request
// that submits it and keeps the result for later polls.
struct TJobRecord {
    QString jobId;
    QString algoId;
    QString state; // "finished" or "failed"
    TAlgorithmResult result;
    QDateTime createdAt;
    qint64 heldBytes = 0; // what it holds in memory, counted when it was kept
};

// The one context that every route handler shares. main creates it before
// the server and it outlives every request.
struct TServiceContext {
    // What the service holds at most, so that its memory stays bounded
    // whatever its clients send: stored series and finished jobs beyond
    // either bound push out the oldest (a job result above the bytes by
    // itself is refused, 507); a data set beyond either bound is refused
    // (507), also while it is loaded, and so is a derived channel that
    // would pass the bytes.
    static constexpr int MAX_STORED_SERIES = 128;
    static constexpr qint64 MAX_STORED_SERIES_BYTES = qint64(256) << 20; // time stamps and values
    static constexpr int MAX_DATASETS = 64;
    static constexpr qint64 MAX_DATASET_BYTES = qint64(2) << 30; // samples of every loaded data set
    static constexpr int MAX_JOBS = 128;
    static constexpr qint64 MAX_JOB_BYTES = qint64(256) << 20; // the kept results of finished jobs
    // The byte bounds in force (a test build lowers them).
    qint64 maxStoredSeriesBytes = MAX_STORED_SERIES_BYTES;
    qint64 maxDatasetBytes = MAX_DATASET_BYTES;
    qint64 maxJobBytes = MAX_JOB_BYTES;

    // How long one request may run from its turn at the lock: a formula
    // still running then is given up (503 "RUN_TIMEOUT"), so that no
    // request holds the service, and a stop, longer than a client waits.
    static constexpr std::chrono::milliseconds RUN_LIMIT{20000};
    std::chrono::milliseconds runLimit = RUN_LIMIT; // in force (a test build shortens it)

    LocalAnalysisService* service = nullptr; // not owned
    // Every route but the two status routes holds it while it touches the
    // analysis service or a store, so analysis requests run one at a time.
    std::mutex mutex;
    // Set when the service is asked to stop: the request that holds the lock
    // runs to its end, those still waiting for it are answered 503 unrun.
    std::atomic<bool> stopping{false};
    // The store figures the health route reports, taken whenever the lock
    // was free after a request: the health route never waits for the lock,
    // so a service busy with a long request still answers, with the figures
    // of before it.
    std::atomic<int> datasetCount{0};
    std::atomic<int> seriesCount{0};
    std::atomic<int> jobCount{0};
    QMap<QString, TSeries> seriesStore;
    QList<QString> seriesOrder; // oldest first
    qint64 seriesBytes = 0;     // of every stored series
    QMap<QString, TJobRecord> jobs;
    QList<QString> jobOrder; // oldest first
    qint64 jobBytes = 0;     // what the kept jobs hold (JobStore::heldBytes)
    QDateTime startTime;
    QElapsedTimer uptime;
    QString transferDir; // this instance's own folder of reply files
    ReplyFiles replyFiles; // in transferDir
    QByteArray authorization; // the exact "Authorization" header value every request must carry
    PathPolicy paths;
    // Lines about refused requests, which a client without the token can
    // cause as often as it likes.
    mutable ClientLog refusalLog{20, std::chrono::seconds(10)};

    // ISO 8601 local time to the second, as the hand-shake file and the
    // version route state it.
    QString startTimestamp() const { return startTime.toString(Qt::ISODate); }
};
