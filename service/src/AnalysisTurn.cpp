/*
 * Construction blocks on the context's mutex, and the start time is taken only after that because
 * the members are initialised in declaration order, so time spent queueing does not count against
 * the run limit.
 */
#include "AnalysisTurn.h"

#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "Routes.h"
#include "servicecore/ServiceContext.h"

AnalysisTurn::AnalysisTurn(TServiceContext& context, HttpResponse& response)
    : m_context(context), m_lock(context.mutex), m_start(std::chrono::steady_clock::now())
{
    if (!context.stopping)
        return;
    // Unlocking makes owns_lock() false, which tells the caller through operator bool that the
    // response is already answered.
    m_lock.unlock();
    Routes::refuseStopping(response);
}

LocalAnalysisService::RunBound AnalysisTurn::bound() const
{
    LocalAnalysisService::RunBound bound;
    bound.deadline = m_start + m_context.runLimit;
    bound.stop = &m_context.stopping;
    return bound;
}

void AnalysisTurn::refuseInterrupted(LocalAnalysisService::RunEnd end, HttpResponse& response) const
{
    if (end == LocalAnalysisService::RunEnd::Stopped) {
        Rest::sendError(response, Rest::SERVICE_BUSY, QStringLiteral("服务正在停止，计算已中止"));
        return;
    }
    const qint64 limitMs = m_context.runLimit.count();
    // A limit of 1500 ms is shown as 1.5 seconds.
    Rest::sendError(response, Rest::RUN_TIMEOUT,
                    QStringLiteral("计算超时：请求运行超过 %1 秒，已中止").arg(QString::number(limitMs / 1000.0, 'g', 6)),
                    QStringLiteral("limit=%1 ms").arg(limitMs));
}
