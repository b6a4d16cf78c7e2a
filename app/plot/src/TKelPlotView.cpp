/*
 * Base widget of the plots, registering their types with Qt on construction.
 */
#include "plot/TKelPlotView.h"

TKelPlotView::TKelPlotView(QWidget* parent) : QWidget(parent)
{
    // Queued connections find argument types by these names; repeating this per view is harmless.
    qRegisterMetaType<TKelPlotRange>("TKelPlotRange");
    qRegisterMetaType<TKelPlotCurve*>("TKelPlotCurve*");
    qRegisterMetaType<TKelPlotItem*>("TKelPlotItem*");
}

TKelPlotView::~TKelPlotView() = default;

QWidget* TKelPlotView::eventTargetWidget()
{
    return this;
}
