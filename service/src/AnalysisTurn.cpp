#include "AnalysisTurn.h"

#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "servicecore/ServiceContext.h"

AnalysisTurn::AnalysisTurn(TServiceContext& context, HttpResponse& response) : m_lock(context.mutex)
{
    if (!context.stopping)
        return;
    m_lock.unlock();
    Rest::sendError(response, Rest::SERVICE_BUSY, QStringLiteral("服务正在停止，请求未执行"));
}
