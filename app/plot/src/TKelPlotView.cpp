#include "plot/TKelPlotView.h"

TKelPlotView::TKelPlotView(QWidget* parent) : QWidget(parent)
{
    qRegisterMetaType<TKelPlotRange>("TKelPlotRange");
}

TKelPlotView::~TKelPlotView() = default;

QWidget* TKelPlotView::eventTargetWidget()
{
    return this;
}
