#include "platform/ZKWorkArea.h"

namespace ZKWorkArea
{
// Windows tells JUCE each monitor's work area, which leaves out the task bar.
juce::Rectangle<int> of (const juce::Displays::Display& display)
{
    return display.userArea;
}
} // namespace ZKWorkArea
