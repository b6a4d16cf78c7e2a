#include "AnalysisTurn.h"

#include "HttpMessage.h"
#include "Routes.h"
#include "servicecore/ServiceContext.h"

AnalysisTurn::AnalysisTurn(TServiceContext& context, HttpResponse& response) : m_lock(context.mutex)
{
    if (!context.stopping)
        return;
    m_lock.unlock();
    Routes::refuseStopping(response);
}
