#pragma once

class DetailWindow;
class WaveformWidget;

// Hands the detail window the samples of every visible channel of the view
// around a time: the sample nearest to it and up to half of sampleCount on
// each side (only samples both the time and the value array hold), in the
// channels' colours, with a value span as high as the view's visible value
// range around centerValue. Showing the window is left to the caller.
void fillDetailWindow(DetailWindow* detail, const WaveformWidget& view, double centerTime, double centerValue,
                      int sampleCount);
